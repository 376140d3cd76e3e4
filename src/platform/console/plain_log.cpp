/*
 * Turns writes at screen positions into a stream of text lines. Each operation first moves to its
 * row through go_to_row(), which closes the old row with leave() and opens the new one with
 * enter(). rows_ holds the current screen codes, while printed_ collects the text of a row still
 * written in order. Text reaches write_ only when a row is left or shown, so finish() must come
 * last or the current row's text stays behind.
 */
#include "platform/console/plain_log.h"

#include <algorithm>

#include "platform/console/console.h"

namespace varnix::platform {
namespace {

constexpr std::uint8_t blank = 0x20;

}  // namespace

PlainLog::PlainLog(ScreenSize size, CellPos start, Write write)
    : columns_(size.columns),
      write_(std::move(write)),
      rows_(static_cast<std::size_t>(size.rows),
            Row{Cells(static_cast<std::size_t>(size.columns), blank), std::nullopt}),
      row_(start.row) {
  enter(start.row);
}

void PlainLog::cell(CellPos at, std::uint8_t code) {
  go_to_row(at.row);
  rows_[static_cast<std::size_t>(at.row)].cells[static_cast<std::size_t>(at.column)] = code;
  // The first character out of sequence ends straight mode for this visit. Nothing is lost, since
  // the cells hold it too: "abc" with 'x' then put in column 0 goes out as "xbc".
  if (straight_ && at.column == next_column_) {
    printed_ += cp866_glyph(code);
    ++next_column_;
  } else {
    straight_ = false;
  }
}

void PlainLog::tab(CellPos at, int end_column) {
  go_to_row(at.row);
  Cells& cells = rows_[static_cast<std::size_t>(at.row)].cells;
  std::fill(cells.begin() + at.column, cells.begin() + end_column, blank);
  if (straight_ && at.column == next_column_) {
    printed_ += '\t';
    next_column_ = end_column;
  } else {
    straight_ = false;
  }
}

void PlainLog::new_line(int from, bool wrapped, bool scrolled) {
  go_to_row(from);
  // The row must go out before the rotation, because leave() finds it by its index.
  leave(wrapped ? Leave::wrap : Leave::line_feed);
  if (scrolled) {
    std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
    rows_.back() = Row{Cells(static_cast<std::size_t>(columns_), blank), std::nullopt};
    // After a scroll the row number is unchanged, so go_to_row() would do nothing; enter() is
    // called directly to start the new row.
    enter(from);
  } else {
    enter(from + 1);
  }
}

void PlainLog::cursor(CellPos at) { go_to_row(at.row); }

void PlainLog::finish() { leave(Leave::end); }

void PlainLog::show_row() {
  if (straight_ && printed_.empty()) return;  // nothing on it yet
  leave(Leave::jump);
  // From here leave() compares the cells with what was shown, so an unchanged row is not written
  // twice.
  straight_ = false;
  printed_.clear();
}

void PlainLog::go_to_row(int row) {
  if (row == row_) return;
  leave(Leave::jump);
  enter(row);
}

// A row written straight through goes out as printed; a row come back to,
// as it stands now, if that differs from what went out of it before.
void PlainLog::leave(Leave how) {
  Row& row = rows_[static_cast<std::size_t>(row_)];
  if (straight_) {
    // A line feed on an empty row still passes, which keeps blank lines in the log.
    if (printed_.empty() && how != Leave::line_feed) return;  // nothing printed in it
    write_(printed_);
    // A wrap adds no line end, so a long line split over two screen rows comes out as one.
    if (how == Leave::line_feed || how == Leave::jump) write_("\n");
    row.shown = trimmed(row.cells);
    printed_.clear();
    return;
  }
  Cells now = trimmed(row.cells);
  // A row never shown has no value here and so differs even from an empty one.
  if (row.shown == now) return;
  if (!now.empty()) write_cells(now, how == Leave::wrap ? "" : "\n");
  row.shown = std::move(now);
}

void PlainLog::enter(int row) {
  row_ = row;
  const Row& entered = rows_[static_cast<std::size_t>(row)];
  // Straight mode needs a row that is blank and never went out; otherwise its old text would be
  // missing from printed_.
  straight_ = !entered.shown && trimmed(entered.cells).empty();
  printed_.clear();
  next_column_ = 0;
}

void PlainLog::write_cells(const Cells& cells, std::string_view end) {
  std::string text;
  for (std::uint8_t code : cells) text += cp866_glyph(code);
  text += end;
  write_(text);
}

// Cuts blanks at the end only; a row of nothing but blanks becomes empty.
PlainLog::Cells PlainLog::trimmed(const Cells& cells) const {
  auto end = cells.end();
  while (end != cells.begin() && *(end - 1) == blank) --end;
  return Cells(cells.begin(), end);
}

}  // namespace varnix::platform
