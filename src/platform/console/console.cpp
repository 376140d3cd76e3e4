// The text screen with the teletype rules of DOS text output through the
// video BIOS: LF is CR+LF, TAB fills blanks up to the next multiple of 8,
// writing in the last column wraps, a new row past the last scrolls.

#include "platform/console/console.h"

#include <algorithm>
#include <vector>

#include "platform/console/charset.h"
#include "platform/console/console_host.h"
#include "platform/console/console_render.h"

namespace varnix::platform {
namespace {

// Keeps a grid of one-byte CP866 cells with a 0-based cursor and reports its changes to the
// renderer picked for the host output. Text arrives as UTF-8, is logged as printed lines, then
// converted and fed byte by byte through the teletype switch, which updates the grid and the
// renderer in step. Public calls that change the screen finish with done(), which passes on the
// cursor and flushes. Coordinates are 1-based at the public interface and 0-based inside.
constexpr int default_columns = 80;
constexpr int default_rows = 25;
constexpr int tab_stop = 8;
constexpr int cursor_answer_ms = 100;
constexpr std::uint8_t blank = 0x20;

namespace ctl {
constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t bs = 0x08;
constexpr std::uint8_t ht = 0x09;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t cr = 0x0D;
}  // namespace ctl

// Each dimension falls back on its own: columns 0 and rows 25 on a 132x50 terminal give 132x25.
// Both results are positive, which the clamps and cell indexing below rely on.
ScreenSize screen_size(const ConsoleSetup& setup, HostOutput kind) {
  ScreenSize size{setup.columns, setup.rows};
  if ((size.columns <= 0 || size.rows <= 0) && kind == HostOutput::Terminal) {
    if (auto terminal = terminal_size(setup.output_fd)) {
      if (size.columns <= 0) size.columns = terminal->columns;
      if (size.rows <= 0) size.rows = terminal->rows;
    }
  }
  if (size.columns <= 0) size.columns = default_columns;
  if (size.rows <= 0) size.rows = default_rows;
  return size;
}

// On a terminal the screen begins where the terminal's cursor stands; when it
// does not answer, on its last row, where a shell prompt usually leaves it.
CellPos start_cursor(HostOutput kind, int fd, ScreenSize size) {
  if (kind != HostOutput::Terminal) return {};
  CellPos at = terminal_cursor(fd, cursor_answer_ms).value_or(CellPos{0, size.rows - 1});
  // The screen may be smaller than the terminal: row 40 becomes 24 on a 25-row screen. Unclamped,
  // the first write would index past the cells.
  return {std::clamp(at.column, 0, size.columns - 1), std::clamp(at.row, 0, size.rows - 1)};
}

// The host output in the set asked for; UTF-8 when the host cannot convert to it.
HostWrite host_writer(const ConsoleSetup& setup) {
  std::string ignored;
  std::shared_ptr<OutputCharset> charset = OutputCharset::open(setup.charset, ignored);
  if (!charset) charset = OutputCharset::open("UTF-8", ignored);
  // The lambda shares ownership of the charset, so it lives as long as the renderer holds this
  // function.
  return [fd = setup.output_fd, charset](std::string_view utf8) {
    return host_write(fd, charset->from_utf8(utf8));
  };
}

}  // namespace

struct Console::Impl {
  explicit Impl(const ConsoleSetup& setup)
      : fd(setup.output_fd),
        kind(host_output_kind(setup.host_output, setup.output_fd)),
        size(screen_size(setup, kind)),
        cells(static_cast<std::size_t>(size.columns) * static_cast<std::size_t>(size.rows), blank),
        cursor(start_cursor(kind, setup.output_fd, size)),
        renderer(make_renderer(kind, host_writer(setup), cursor, size)) {}

  // Row-major and unchecked, so callers must pass 0-based positions inside the screen: column 5,
  // row 2 at 80 columns is index 165.
  std::uint8_t& cell(int column, int row) {
    return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(size.columns) +
                 static_cast<std::size_t>(column)];
  }

  void scroll_up() {
    auto width = static_cast<std::ptrdiff_t>(size.columns);
    std::copy(cells.begin() + width, cells.end(), cells.begin());
    std::fill(cells.end() - width, cells.end(), blank);
  }

  // On the last row the content moves instead of the cursor: with 25 rows, leaving row 24 scrolls
  // and stays on 24, while leaving row 23 goes to 24. The renderer gets the row that was left, not
  // the new one.
  void new_line(bool wrapped) {
    int from = cursor.row;
    bool scrolled = from + 1 >= size.rows;
    if (scrolled) {
      scroll_up();
    } else {
      ++cursor.row;
    }
    cursor.column = 0;
    renderer->new_line(from, wrapped, scrolled);
  }

  void put_cell(std::uint8_t code) {
    cell(cursor.column, cursor.row) = code;
    renderer->cell(cursor, code);
    // Wrapping at once keeps the cursor column below the width between calls, so cell() stays in
    // range. A line feed after exactly 80 characters on an 80-column screen therefore leaves an
    // empty row.
    if (++cursor.column >= size.columns) new_line(true);
  }

  // Blanks up to the next tab stop, wrapping when that is past the last column.
  void tab() {
    // From column 5 the stop is 8, from column 8 it is 16. The cap matters for widths that are no
    // multiple of 8: at width 20, column 17 stops at 20 and wraps.
    const int stop = std::min((cursor.column / tab_stop + 1) * tab_stop, size.columns);
    renderer->tab(cursor, stop);
    for (; cursor.column < stop; ++cursor.column) cell(cursor.column, cursor.row) = blank;
    if (cursor.column >= size.columns) new_line(true);
  }

  void teletype(std::uint8_t code) {
    switch (code) {
      case ctl::lf:
        new_line(false);
        break;
      case ctl::cr:
        cursor.column = 0;
        break;
      case ctl::bs:
        // Moves without erasing and stops at the left edge; it does not climb to the previous row.
        cursor.column = std::max(cursor.column - 1, 0);
        break;
      case ctl::bel:
        renderer->bell();
        break;
      case ctl::ht:
        tab();
        break;
      default:
        put_cell(code);
        break;
    }
  }

  // Every console call ends here: the host shows the call's output at once.
  void done() {
    renderer->cursor(cursor);
    renderer->flush();
  }

  // Works on the UTF-8 before conversion, so characters that CP866 lacks survive here. Only '\n'
  // ends a line; wrapping on the screen does not.
  void keep_printed(std::string_view utf8) {
    for (char c : utf8) {
      if (c != '\n') {
        open_line += c;
      } else {
        close_printed_line();
      }
    }
  }
  void close_printed_line() {
    // Once full, the earliest lines stay and later ones are dropped. The open line is cleared
    // either way, so it does not grow across lines.
    if (printed.size() < printed_lines_kept) printed.push_back(open_line);
    open_line.clear();
  }

  // A run prints a few dozen lines; the bound is for a program that loops.
  static constexpr std::size_t printed_lines_kept = 10000;

  // A run that ends inside a line (the read-back's "Запись файла ... ")
  // leaves the terminal's cursor there: the line is ended, so that the
  // shell's prompt gets one of its own. The terminal is asked, since a line
  // on stderr may have ended it already; a pipe or a file keeps the text as
  // printed.
  void end_open_line() {
    if (kind != HostOutput::Terminal || cursor.column == 0) return;
    const std::optional<CellPos> at = terminal_cursor(fd, cursor_answer_ms);
    if (at && at->column == 0) return;
    new_line(false);
    done();
  }

  int fd;
  // The constructor initialises in this declaration order, and each of size, cells, cursor and
  // renderer uses members above it. Reordering them would read values not yet set.
  HostOutput kind;
  ScreenSize size;
  std::vector<std::uint8_t> cells;
  CellPos cursor;
  std::unique_ptr<ConsoleRenderer> renderer;
  std::vector<std::string> printed;
  std::string open_line;
};

Console::Console(const ConsoleSetup& setup) : impl_(std::make_unique<Impl>(setup)) {}
Console::~Console() { impl_->end_open_line(); }

void Console::print(std::string_view format, std::initializer_list<PrintArg> args) {
  put_text(format_print(format, args));
}

void Console::put_text(std::string_view utf8) {
  impl_->keep_printed(utf8);
  for (char c : utf8_to_cp866(utf8)) impl_->teletype(static_cast<std::uint8_t>(c));
  impl_->done();
}

void Console::put_line(std::string_view utf8) {
  impl_->keep_printed(utf8);
  // Closes even an empty line, so put_line("") is recorded as a blank one.
  impl_->close_printed_line();
  for (char c : utf8_to_cp866(utf8)) impl_->teletype(static_cast<std::uint8_t>(c));
  impl_->new_line(false);
  impl_->done();
}

void Console::put_char(std::uint8_t cp866) {
  // Skips teletype(), so a code such as 07h or 0Ah is drawn as its picture instead of acting as a
  // control.
  impl_->put_cell(cp866);
  impl_->done();
}

void Console::go_to(int column, int row) {
  if (!impl_->open_line.empty()) impl_->close_printed_line();
  // Clamped while still 1-based, then shifted: (0, 99) on an 80x25 screen becomes column 0, row
  // 24.
  impl_->cursor = {std::clamp(column, 1, impl_->size.columns) - 1,
                   std::clamp(row, 1, impl_->size.rows) - 1};
  impl_->done();
}

int Console::column() const { return impl_->cursor.column + 1; }
int Console::row() const { return impl_->cursor.row + 1; }

bool Console::output_closed() const { return impl_->renderer->output_closed(); }

void Console::host_output_resumed() {
  if (impl_->kind != HostOutput::Terminal) return;
  const int row = impl_->cursor.row;
  // Only resets the renderer's idea of the position. The loop then sends the row's cells straight
  // to it, leaving grid and cursor alone, and done() moves back to the cursor's column.
  impl_->renderer->restart_at({0, row});
  int end = impl_->size.columns;
  while (end > 0 && impl_->cell(end - 1, row) == blank) --end;
  for (int column = 0; column < end; ++column)
    impl_->renderer->cell({column, row}, impl_->cell(column, row));
  impl_->done();
}

void Console::show_before_wait() {
  // Must come before done(), whose flush sends out what this adds.
  impl_->renderer->before_wait();
  impl_->done();
}

void Console::bell() {
  impl_->renderer->bell();
  impl_->done();
}

int Console::columns() const { return impl_->size.columns; }
int Console::rows() const { return impl_->size.rows; }

std::uint8_t Console::char_at(int column, int row) const {
  if (column < 1 || column > columns() || row < 1 || row > rows()) return blank;
  return impl_->cell(column - 1, row - 1);
}

// Only 20h counts as a trailing blank; a cell holding 00h also looks empty but is kept.
std::string Console::row_text(int row) const {
  if (row < 1 || row > rows()) return {};
  int end = columns();
  while (end > 0 && char_at(end, row) == blank) --end;
  std::string text;
  for (int column = 1; column <= end; ++column) text += cp866_glyph(char_at(column, row));
  return text;
}

std::string Console::text() const {
  // Blank rows between filled ones stay as empty lines; a wholly blank screen gives an empty
  // string.
  int last = rows();
  while (last > 0 && row_text(last).empty()) --last;
  std::string text;
  for (int row = 1; row <= last; ++row) {
    if (row > 1) text += '\n';
    text += row_text(row);
  }
  return text;
}

std::vector<std::string> Console::printed_lines() const {
  std::vector<std::string> lines = impl_->printed;
  // The unfinished line is added to the copy only, so it stays open for further text.
  if (!impl_->open_line.empty()) lines.push_back(impl_->open_line);
  return lines;
}

}  // namespace varnix::platform
