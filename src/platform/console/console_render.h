#pragma once
// How the screen's changes reach the host: nothing, a terminal (glyphs and
// relative cursor moves) or a pipe or file (a plain log). The renderers are
// the same on every host; what is the host's own (whether the output is a
// terminal, its size and cursor, writing out) is in console_host.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace varnix::platform {

// 0-based cell coordinates on the screen.
struct CellPos {
  int column = 0;
  int row = 0;
};

struct ScreenSize {
  int columns = 0;
  int rows = 0;
};

class ConsoleRenderer {
 public:
  virtual ~ConsoleRenderer() = default;
  // A cell was written; the cursor was at `at`.
  virtual void cell(CellPos at, std::uint8_t code) = 0;
  // A tab character blanked the cells from `at` up to `end_column` (not included).
  virtual void tab(CellPos at, int end_column) = 0;
  // The cursor went from row `from` to column 1 of the next one, by a line
  // feed or by writing in the last column (`wrapped`); `scrolled` when the
  // screen moved up one row for it.
  virtual void new_line(int from, bool wrapped, bool scrolled) = 0;
  // Where the cursor stands once a console call is done.
  virtual void cursor(CellPos at) = 0;
  virtual void bell() = 0;
  // Puts out what the call produced, so that it shows at once.
  virtual void flush() = 0;
  // The program waits for a key: the row under the cursor must be out, also
  // where rows go out only once they are left.
  virtual void before_wait() {}
  // The output is a pipe whose reader has gone.
  virtual bool output_closed() const { return false; }
  // Others wrote to the terminal meanwhile: its cursor now stands at `at`.
  virtual void restart_at(CellPos /*at*/) {}
};

enum class HostOutput { None, Terminal, Plain };

// Takes UTF-8 text to the host's output; false once the reader of a pipe is
// gone, so that nothing written from then on can reach anyone.
using HostWrite = std::function<bool(std::string_view utf8)>;

std::unique_ptr<ConsoleRenderer> make_renderer(HostOutput kind, HostWrite write, CellPos start,
                                               ScreenSize size);

}  // namespace varnix::platform
