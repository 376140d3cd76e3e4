#pragma once
// The virtual text screen: code page 866 cells with the BIOS teletype rules
// (CR, LF, TAB to the next multiple of 8, BS, BEL, wrap at the last column,
// scroll at the last row). Tests read it like a screenshot. With host output
// on, every change is also rendered to stdout, in the character set asked
// for: on a terminal with relative cursor moves from the screen's own
// cursor; to a pipe or a file as a plain log without escape sequences.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/print_arg.h"

namespace varnix::platform {

// UTF-8 <-> code page 866. A character without a CP866 code becomes '?'.
std::string utf8_to_cp866(std::string_view utf8);
std::string cp866_to_utf8(std::string_view cp866);
// The screen glyph of one CP866 code, as UTF-8 (04h is a diamond, FEh a filled square).
std::string cp866_glyph(std::uint8_t code);

// The formatted print of the original 16-bit program (widths as in platform.h),
// producing UTF-8.
std::string format_print(std::string_view format, std::initializer_list<PrintArg> args);

struct ConsoleSetup {
  int columns = 80;  // 0: the terminal's width when host output goes to a terminal, else 80
  int rows = 25;     // 0: likewise, else 25
  bool host_output = false;
  int output_fd = 1;              // where host output goes: the process's stdout
  std::string charset = "UTF-8";  // of the host output (one that OutputCharset can open)
};

class Console {
 public:
  explicit Console(const ConsoleSetup& setup);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void print(std::string_view format, std::initializer_list<PrintArg> args);
  void put_text(std::string_view utf8);  // teletype output of a UTF-8 text
  void put_line(std::string_view utf8);  // text, then "\n"
  void put_char(std::uint8_t cp866);     // one cell, shown as its glyph
  void go_to(int column, int row);       // 1-based, clamped to the screen
  int column() const;                    // 1-based
  int row() const;                       // 1-based
  void bell();                           // BEL on a terminal; nothing otherwise
  // Everything printed so far is shown: the program waits for the reader.
  void show_before_wait();
  // The host output is a pipe whose reader has gone (a shell's `| head`).
  bool output_closed() const;
  // The process ran on after job control stopped it, and the shell wrote to
  // the terminal meanwhile, ending on a fresh line: the cursor's row is drawn
  // there again, so that what follows lands beside what it belongs to.
  void host_output_resumed();

  int columns() const;
  int rows() const;
  std::uint8_t char_at(int column, int row) const;
  std::string row_text(int row) const;  // UTF-8, trailing blanks cut
  std::string text() const;             // all rows, trailing blank rows cut, '\n'-joined
  // Every text printed, as lines in the order printed, whatever scrolled off
  // or was written over since: a line ends at a line break and where the
  // cursor was moved away. Single characters (a bar's marks) are not in it.
  std::vector<std::string> printed_lines() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix::platform
