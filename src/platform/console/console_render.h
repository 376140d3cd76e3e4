#pragma once
// How the screen's changes reach the host's stdout: nothing, a terminal
// (UTF-8 glyphs, relative cursor moves) or a pipe or file (plain text).

#include <cstdint>
#include <memory>
#include <optional>

namespace varnix::platform {

// 0-based cell coordinates on the screen.
struct CellPos {
  int column = 0;
  int row = 0;
};

class ConsoleRenderer {
 public:
  virtual ~ConsoleRenderer() = default;
  // A cell was written; the cursor was at `at`.
  virtual void cell(CellPos at, std::uint8_t code) = 0;
  // The cursor went from row `from` to column 1 of the next one, by a line
  // feed or by writing in the last column (`wrapped`); `scrolled` when the
  // screen moved up one row for it.
  virtual void new_line(int from, bool wrapped, bool scrolled) = 0;
  // Where the cursor stands once a console call is done.
  virtual void cursor(CellPos at) = 0;
  virtual void bell() = 0;
  // Puts out what the call produced, so that it shows at once.
  virtual void flush() = 0;
  // The output is a pipe whose reader has gone.
  virtual bool output_closed() const { return false; }
};

enum class HostOutput { None, Terminal, Plain };

HostOutput host_output_kind(bool host_output, int fd);

struct ScreenSize {
  int columns = 0;
  int rows = 0;
};
// The terminal's size, or nullopt when it does not say.
std::optional<ScreenSize> terminal_size(int fd);
// Asks the terminal on `fd` where its cursor is (CSI 6n) and waits at most
// `timeout_ms` for the answer; 0-based.
std::optional<CellPos> terminal_cursor(int fd, int timeout_ms);

std::unique_ptr<ConsoleRenderer> make_renderer(HostOutput kind, int fd, CellPos start);

}  // namespace varnix::platform
