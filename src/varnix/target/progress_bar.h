#pragma once
// The console progress bar of the write and of the read-back: a head text, a
// row of dashes in brackets, and marks (a square with a diamond at its head)
// that fill it as bytes go by. The write counts in unsigned 16 bits, the
// read-back in signed 32 bits. The host hears of the bar's start, of each
// mark and of its end (platform::progress_mark).

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace varnix {

constexpr std::uint8_t bar_square = 0xFE;   // code page 866 filled square
constexpr std::uint8_t bar_diamond = 0x04;  // shown as a small diamond

template <std::integral Count>
struct ProgressBar {
  int first_column = 1;
  int row = 1;
  int next_column = 1;
  Count bytes_per_mark = 0;
  Count threshold = 0;
  Count count = 0;
  platform::ProgressStep step = platform::ProgressStep::Write;
  std::int64_t total_bytes = 0;

  void start(std::string_view head, int dashes, std::int64_t total,
             platform::ProgressStep bar_step) {
    step = bar_step;
    total_bytes = total;
    platform::console_print("%s", std::string(head));
    first_column = platform::console_cursor_column();
    platform::console_print("%s", std::string(static_cast<std::size_t>(dashes), '-'));
    const int end_column = platform::console_cursor_column();
    platform::console_print("]\n");
    row = platform::console_cursor_row() - 1;
    int width = end_column - first_column - 2;
    // A dash line that wrapped on a narrow screen still gets a usable scale.
    if (width < 1) width = 1;
    const double per_mark = static_cast<double>(total) / width;
    bytes_per_mark = static_cast<Count>(static_cast<std::int64_t>(per_mark));
    next_column = first_column;
    threshold = 0;
    count = 0;
    resume();
  }

  // Tells the host that the bar's step goes on (after another step within it).
  void resume() const { platform::progress_mark(step, count, total_bytes); }

  // Counts one byte; true when that drew a mark.
  bool advance() {
    count = static_cast<Count>(count + 1);
    if (!(count > threshold)) return false;
    platform::console_goto(next_column, row);
    platform::console_put_char(bar_square);
    platform::console_put_char(bar_diamond);
    ++next_column;
    threshold = static_cast<Count>(threshold + bytes_per_mark);
    resume();
    return true;
  }

  // The last square, over the diamond of the last mark.
  void finish() const {
    platform::console_goto(next_column, row);
    platform::console_put_char(bar_square);
    resume();
  }
};

using WriteProgressBar = ProgressBar<std::uint16_t>;
using ReadProgressBar = ProgressBar<std::int32_t>;

}  // namespace varnix
