#pragma once
// The screen as a log, for a pipe or a file, which cannot move back: a row
// written straight through from its first column goes out as it was printed
// (tab characters included); a row the program comes back to (a progress
// bar) goes out whole each time the cursor leaves it with something new on
// it; a row that ends blank after it had text (a wiped message) writes
// nothing. The text handed on is UTF-8.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console_render.h"

namespace varnix::platform {

class PlainLog {
 public:
  using Write = std::function<void(std::string_view utf8)>;

  PlainLog(ScreenSize size, CellPos start, Write write);

  void cell(CellPos at, std::uint8_t code);
  void tab(CellPos at, int end_column);
  void new_line(int from, bool wrapped, bool scrolled);
  void cursor(CellPos at);
  // The run is over: the row under the cursor goes out as it stands.
  void finish();
  // The row under the cursor goes out as it stands, and again only if it
  // changes: someone must read it before the run goes on.
  void show_row();

 private:
  using Cells = std::vector<std::uint8_t>;
  struct Row {
    Cells cells;
    std::optional<Cells> shown;  // what went out of it last, trailing blanks cut
  };
  enum class Leave { line_feed, wrap, jump, end };

  void go_to_row(int row);
  void leave(Leave how);
  void enter(int row);
  void write_cells(const Cells& cells, std::string_view end);
  Cells trimmed(const Cells& cells) const;

  int columns_;
  Write write_;
  std::vector<Row> rows_;
  int row_;
  // The row under the cursor, while it is written straight through: the
  // text as printed, and the column the next character must land in.
  bool straight_ = true;
  std::string printed_;
  int next_column_ = 0;
};

}  // namespace varnix::platform
