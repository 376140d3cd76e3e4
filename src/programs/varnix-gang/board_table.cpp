/*
 * Turns the boards' rows into text and writes it in one of two ways: on a terminal, a table
 * redrawn in place; elsewhere, a line for each row whose phase, result or counts changed. The free
 * functions keep no state: they measure text in UTF-8 columns, choose what fits the screen and
 * return lines without colour. BoardTable adds the colour last, in painted(), since escape codes
 * would be counted as columns. drawn_lines_ ties its calls together: draw() sets it, back_to_top()
 * climbs by it, and the calls that end a drawing zero it, so that the next one starts below.
 */
#include "programs/varnix-gang/board_table.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "programs/varnix-gang/failure_action.h"

namespace gang {
namespace {

constexpr int bar_width = 16;
constexpr int bar_cells = bar_width + 2;  // with its brackets
// The longest names in phase_names, such as "загрузка", have eight characters. padded() never
// cuts, so a longer name would push the columns after it to the right in row_text().
constexpr int phase_width = 8;
// Fits "ПРЕРВАНО", the longest verdict; verdict_word() cuts a phase name to this width.
constexpr int verdict_width = 8;
// This width and the next two repeat by hand what the formats in fitted_row() print. A format
// changed alone would make fixed_columns() promise a width that the row does not have.
constexpr int percent_cells = 4;  // "100%"
constexpr int bytes_cells = 13;   // "123456/123456"
constexpr int time_cells = 8;     // "  12.3 s"
constexpr int tally_cells = 9;    // "+123 -45 "
constexpr int least_port = 12;    // a port shorter than this tells nothing: the bar goes first
constexpr std::string_view ellipsis = "…";

constexpr std::pair<std::string_view, std::string_view> phase_names[] = {
    {"wait", "ожидание"},   {"start", "старт"},    {"reset", "сброс"},  {"probe", "поиск"},
    {"upload", "загрузка"}, {"erase", "стирание"}, {"write", "запись"}, {"verify", "проверка"},
    {"read", "чтение"},     {"done", "готово"}};

// A byte of the form 10xxxxxx continues a character, any other starts one. "и" is the bytes D0 B8:
// D0 counts, B8 does not.
bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Columns of a UTF-8 text: one per character, not per byte.
int columns_of(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), is_lead));
}

// The byte where column `column` starts (the text's size past its end).
std::size_t byte_of_column(std::string_view text, int column) {
  // `seen` counts the characters started before `at`. In a text of two-byte Cyrillic letters
  // column 2 starts at byte 4.
  int seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_lead(text[at])) continue;
    if (seen++ == column) return at;
  }
  return text.size();
}

// The first and the last `columns` columns of a text.
std::string first_columns(std::string_view text, int columns) {
  return std::string(text.substr(0, byte_of_column(text, std::max(columns, 0))));
}
// Skips the columns in front instead of counting from the end; a request wider than the text skips
// none and gives it whole.
std::string last_columns(std::string_view text, int columns) {
  return std::string(
      text.substr(byte_of_column(text, std::max(columns_of(text) - std::max(columns, 0), 0))));
}

bool failed_or_unfinished(const BoardRow& row) {
  return row.result == BoardResult::Failed || row.result == BoardResult::Unfinished;
}

std::string result_text(const BoardRow& row) {
  switch (row.result) {
    case BoardResult::Waiting:
    case BoardResult::Running:
      return "";
    case BoardResult::Passed:
      return row.kind == RoundKind::Compare ? "совпадает" : "успешно";
    case BoardResult::Failed:
      return "ОШИБКА: " + row.message;
    case BoardResult::Unfinished:
      break;
  }
  return "не завершено: " + row.message;
}

// Without a known total there is no share to show, so only a passed board reads 100. With one the
// share is rounded down and held within 0 to 100, which keeps both counts in bar() from going
// negative.
int percent(const BoardRow& row) {
  if (row.total <= 0) return row.result == BoardResult::Passed ? 100 : 0;
  return static_cast<int>(std::clamp<std::int64_t>(row.done * 100 / row.total, 0, 100));
}

std::string bar(const BoardRow& row) {
  // Rounded down: 25 per cent gives 25 * 16 / 100 = 4 marks and 12 dots, and the bar is full only
  // at 100 per cent.
  const int filled = percent(row) * bar_width / 100;
  // Appended piece by piece: GCC 12 takes "literal" + temporary for an
  // overlapping copy in an optimised build (-Wrestrict).
  std::string text = "[";
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(bar_width - filled), '.');
  text += ']';
  return text;
}

std::string padded(std::string text, int width) {
  const int columns = columns_of(text);
  if (columns < width) text.append(static_cast<std::size_t>(width - columns), ' ');
  return text;
}

// Cut at a character's start, so that a UTF-8 message is never split.
std::string cut(const std::string& text, int width) {
  // Zero or less means no limit here, which lines() uses to get whole rows. In cut_marked() the
  // same width leaves nothing of a text.
  if (width <= 0) return text;
  return first_columns(text, width);
}

// Cut to `width` columns, its end marked with "…" where it was cut.
std::string cut_marked(const std::string& text, int width) {
  if (columns_of(text) <= width) return text;
  if (width <= 0) return {};
  // The mark takes one of the columns itself, so the result is exactly `width` wide.
  return first_columns(text, width - 1) + std::string(ellipsis);
}

std::string failed_line(const BoardRow& row) {
  std::string line = "  плата " + socket_label(row) + ", порт " + port_label(row) + ": " +
                     (row.result == BoardResult::Unfinished ? "не завершено, " : "") + row.message +
                     "\n";
  // Only a failure has an action to advise; an unfinished board gets its message alone.
  if (row.result == BoardResult::Failed) line += "    " + board_action(row) + "\n";
  return line;
}

Tone tone_of(const BoardRow& row) {
  switch (row.result) {
    case BoardResult::Passed:
      return Tone::Passed;
    case BoardResult::Failed:
      return Tone::Failed;
    case BoardResult::Unfinished:
      return Tone::Unfinished;
    case BoardResult::Waiting:
    case BoardResult::Running:
      break;
  }
  return Tone::Plain;
}

// Where a by-id name's serial number starts: the last "_" part of
// usb-VENDOR_PRODUCT_SERIAL-if00-port0, which a line uses so that an adapter
// keeps its name.
std::size_t by_id_serial(const std::string& name) {
  const std::size_t base = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
  if (name.compare(base, 4, "usb-") != 0) return std::string::npos;
  const std::size_t interface = name.rfind("-if");
  if (interface == std::string::npos || interface < base) return std::string::npos;
  const std::size_t start = name.rfind('_', interface);
  return start == std::string::npos || start < base ? std::string::npos : start + 1;
}

// The port as a fitted row names it, and where its serial number starts.
std::pair<std::string, std::size_t> fitted_port(const BoardRow& row) {
  std::string text = row.port.sim_flash ? "sim:" + *row.port.sim_flash : row.port.device;
  const std::string& serial = row.port.serial;
  if (serial.empty()) return {text, row.port.sim_flash ? std::string::npos : by_id_serial(text)};
  if (text.find(serial) == std::string::npos) text += " (" + serial + ")";
  return {text, text.rfind(serial)};
}

// "+12 -1": the socket's passes and failures; "" without them.
std::string tally_text(const BoardRow& row) {
  if (!row.tally) return "";
  // Piece by piece: GCC 12 sees an overlap that is not there in one chain of +.
  std::string text = "+";
  text += std::to_string(row.tally->passed);
  text += " -";
  text += std::to_string(row.tally->failed);
  return text;
}

// Which columns a screen of `columns` takes, the widest first.
struct Columns {
  int label = 1;
  int port = 0;  // 0: none
  bool bar = true;
  bool bytes = false;
  bool tally = false;  // the socket's passes and failures (sockets of their own)
};

// Everything but the port: the label and its gap, the per cent, the time
// and the verdict, with the bar and the bytes when taken.
int fixed_columns(const Columns& c) {
  return c.label + 1 + (c.bar ? 1 + bar_cells : 0) + 1 + percent_cells +
         (c.bytes ? 1 + bytes_cells : 0) + 1 + time_cells + (c.tally ? tally_cells : 0) + 1 +
         verdict_width;
}

// One choice for all rows, made from the widest label and port, so that the columns stand under
// each other. With 79 columns, a one-column label and no tally, the port's room is 20 beside bar
// and bytes, 34 beside the bar, 53 alone. A port of 30 columns thus loses the bytes and stays
// whole; one of 50 keeps the bar and is shortened to 34.
Columns columns_for(const std::vector<BoardRow>& rows, int columns) {
  int natural = 0;
  for (const BoardRow& row : rows) natural = std::max(natural, columns_of(fitted_port(row).first));
  Columns c;
  c.label = socket_width(rows);
  c.tally = std::any_of(rows.begin(), rows.end(), [](const BoardRow& row) { return row.tally; });
  // The bytes only beside a whole port name; the bar only beside a port
  // that still tells something.
  constexpr std::pair<bool, bool> choices[] = {{true, true}, {true, false}, {false, false}};
  for (const auto& [bar, bytes] : choices) {
    c.bar = bar;
    c.bytes = bytes;
    // The 1 is the space that fitted_row() puts before the middle part.
    const int room = columns - fixed_columns(c) - 1;
    if (bytes ? room >= natural : room >= std::min(natural, least_port)) {
      c.port = std::min(natural, room);
      return c;
    }
  }
  // Not even a short port fits. The last choice has left the bar and the bytes off, so the middle
  // part is empty.
  c.port = 0;
  return c;
}

// The text between the label and the per cent, exactly `width` columns:
// the port and the bar, or a failed board's note over them.
std::string middle(const BoardRow& row, const Columns& c) {
  const auto [port, serial_at] = fitted_port(row);
  const std::string port_text =
      c.port > 0 ? padded(shortened(port, c.port, serial_at), c.port) : "";
  const std::string gap = c.port > 0 && c.bar ? " " : "";
  if (!failed_or_unfinished(row)) return port_text + gap + (c.bar ? bar(row) : "");
  const std::string note = row.result == BoardResult::Failed ? board_action(row) : row.message;
  // The width of the port, gap and bar that the note replaces, so that the per cent after it stays
  // in its column: a port of 12 with the bar gives 12 + 1 + 18 = 31.
  const int width = c.port + static_cast<int>(gap.size()) + (c.bar ? bar_cells : 0);
  return padded(cut_marked(note, width), width);
}

TableLine fitted_row(const BoardRow& row, const Columns& c) {
  std::string text = padded(socket_label(row), c.label + 1);
  const std::string between = middle(row, c);
  if (!between.empty()) text += " " + between;
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %3d%%", percent(row));
  text += numbers;
  if (c.bytes) {
    std::snprintf(numbers, sizeof numbers, " %6lld/%-6lld", static_cast<long long>(row.done),
                  static_cast<long long>(row.total));
    text += numbers;
  }
  std::snprintf(numbers, sizeof numbers, " %6.1f s ", row.elapsed);
  text += numbers;
  if (c.tally) text += padded(tally_text(row), tally_cells);
  // The size so far is the byte where the verdict will start, so it must be taken before the
  // verdict is appended; painted() makes the text from there on bold.
  TableLine line{text, tone_of(row), text.size(), false};
  line.text += verdict_word(row);
  return line;
}

// Labels joined with ", " in at most `columns` columns after `head`; those
// that do not fit are counted ("и ещё N").
std::string label_list(const std::string& head, const std::vector<std::string>& labels,
                       int columns) {
  std::string text = head;
  // A label is taken only if the count of those after it still fits behind it, so stopping at the
  // next label has room for that count. With a head of 15 columns, labels 1, 4 and 7 and a limit
  // of 24, "1 и ещё 2" fills the line exactly, and adding ", 4 и ещё 1" would need 27. A limit of
  // 0 lists them all.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string next = text + (i == 0 ? "" : ", ") + labels[i];
    const std::size_t left = labels.size() - i - 1;
    const std::string more = left == 0 ? "" : " и ещё " + std::to_string(left);
    if (columns > 0 && columns_of(next + more) > columns) {
      return text + " и ещё " + std::to_string(labels.size() - i);
    }
    text = next;
  }
  return text;
}

}  // namespace

std::string phase_name(const std::string& phase) {
  for (const auto& [name, shown] : phase_names) {
    if (phase == name) return std::string(shown);
  }
  // A phase that the table does not know is shown under its own name.
  return phase;
}

std::string socket_label(const BoardRow& row) {
  return row.port.label.empty() ? std::to_string(row.index) : row.port.label;
}

std::string port_label(const BoardRow& row) {
  std::string label = row.port.sim_flash ? "sim:" + *row.port.sim_flash : row.port.device;
  if (!row.port.serial.empty()) label += " (" + row.port.serial + ")";
  return label;
}

std::string verdict_word(const BoardRow& row) {
  switch (row.result) {
    case BoardResult::Passed:
      return "ГОДЕН";
    case BoardResult::Failed:
      return "БРАК";
    case BoardResult::Unfinished:
      return "ПРЕРВАНО";
    case BoardResult::Waiting:
    case BoardResult::Running:
      break;
  }
  return first_columns(phase_name(row.phase), verdict_width);
}

std::string board_action(const BoardRow& row) { return std::string(failure_action(row.failure)); }

// `label_width` here is the width of the socket's label, from socket_width(); `port_width` is what
// the function label_width() returns. lines() passes them in that order. Nothing is shortened to
// fit its column: only `width`, when above zero, cuts the finished line.
std::string row_text(const BoardRow& row, int width, int port_width, int label_width) {
  const std::string head = padded(socket_label(row), std::max(label_width, 1) + 2) +
                           padded(port_label(row), port_width) + " " +
                           padded(phase_name(row.phase), phase_width) + " ";
  const std::string tally = row.tally ? "  " + tally_text(row) : "";
  // A failed board's reason matters more than its bar: it takes the bar's place.
  if (failed_or_unfinished(row)) return cut(head + result_text(row) + tally, width);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %3d%% %6lld/%-6lld %6.1f s  ", percent(row),
                static_cast<long long>(row.done), static_cast<long long>(row.total), row.elapsed);
  return cut(head + bar(row) + numbers + result_text(row) + tally, width);
}

// Measures the port labels, not the sockets' labels, which socket_width() measures.
int label_width(const std::vector<BoardRow>& rows) {
  int widest = 0;
  for (const BoardRow& row : rows) widest = std::max(widest, columns_of(port_label(row)));
  return widest;
}

int socket_width(const std::vector<BoardRow>& rows) {
  int widest = 1;
  for (const BoardRow& row : rows) widest = std::max(widest, columns_of(socket_label(row)));
  return widest;
}

// Cuts out the middle and puts "…" there, keeping at least half the columns for the end.
// `keep_from` is a byte offset from which the text is kept to its end if that fits; an offset past
// the end, such as npos, asks for nothing. In 24 columns with 19 to keep, the tail grows from 12
// to 19 and 4 columns of the start remain.
std::string shortened(const std::string& text, int columns, std::size_t keep_from) {
  const int whole = columns_of(text);
  if (whole <= columns) return text;
  // Room for the mark at most: one column gives "…", none gives an empty text.
  if (columns <= 1) return first_columns(ellipsis, columns);
  int tail = columns / 2;
  if (keep_from < text.size()) {
    const std::string kept = text.substr(keep_from);
    const int needed = columns_of(kept);
    // A serial number longer than the room itself keeps its start.
    if (needed > columns - 1) return std::string(ellipsis) + cut_marked(kept, columns - 1);
    // `needed` is at most columns - 1 here, so the start's share below cannot go negative.
    tail = std::max(tail, needed);
  }
  return first_columns(text, columns - 1 - tail) + std::string(ellipsis) + last_columns(text, tail);
}

std::vector<TableLine> fitted_rows(const std::vector<BoardRow>& rows, int columns) {
  const Columns c = columns_for(rows, columns);
  std::vector<TableLine> lines;
  for (const BoardRow& row : rows) {
    TableLine line = fitted_row(row, c);
    // Only a screen narrower than label, per cent, time and verdict cuts them.
    if (columns_of(line.text) > columns) {
      line.text = first_columns(line.text, columns);
      // The offset must stay within the cut text; when the verdict is cut off entirely it equals
      // the size, and painted() then sets nothing in bold.
      line.verdict_at = std::min(line.verdict_at, line.text.size());
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Failures take precedence: with one failed board, the unfinished ones are not mentioned. Boards
// still waiting or running count as unfinished. The default limit suits plain output, where the
// line may be of any length.
std::string verdict_text(const std::vector<BoardRow>& rows, int columns) {
  std::vector<std::string> failed, unfinished;
  for (const BoardRow& row : rows) {
    if (row.result == BoardResult::Failed) failed.push_back(socket_label(row));
    if (row.result != BoardResult::Passed && row.result != BoardResult::Failed)
      unfinished.push_back(socket_label(row));
  }
  const std::string of = " из " + std::to_string(rows.size());
  if (!failed.empty())
    return label_list("БРАК: " + std::to_string(failed.size()) + of + " — ", failed, columns);
  if (!unfinished.empty())
    return label_list("НЕ ЗАВЕРШЕНО: " + std::to_string(unfinished.size()) + of + " — ", unfinished,
                      columns);
  return "ВСЕ ПЛАТЫ ГОДНЫ: " + std::to_string(rows.size()) + of;
}

// Keeps the precedence of verdict_text(), so that the band's colour agrees with its words; change
// the two together.
Tone verdict_tone(const std::vector<BoardRow>& rows) {
  const auto any = [&](BoardResult result) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const BoardRow& row) { return row.result == result; });
  };
  if (any(BoardResult::Failed)) return Tone::Failed;
  if (any(BoardResult::Unfinished) || any(BoardResult::Waiting) || any(BoardResult::Running))
    return Tone::Unfinished;
  return Tone::Passed;
}

// `lines` counts the verdict's line too, and zero or less sets no limit. At least one line follows
// the verdict when there are boards to name. Only failed and interrupted boards are named, so the
// verdict's count may be larger when some are still waiting or running.
std::vector<TableLine> fitted_summary(const std::vector<BoardRow>& rows, int columns, int lines) {
  std::vector<TableLine> out{{cut_marked(verdict_text(rows, columns), columns), verdict_tone(rows),
                              std::string::npos, true}};
  std::vector<const BoardRow*> named;
  for (const BoardRow& row : rows) {
    if (failed_or_unfinished(row)) named.push_back(&row);
  }
  const int width = socket_width(rows);
  const std::size_t room = lines > 0 ? static_cast<std::size_t>(std::max(lines - 1, 1)) : 0;
  // When not all fit, the last line goes to the count of the rest: with 5 lines and 6 boards to
  // name, room is 4, three are named and "и ещё 3" stands for the others.
  const std::size_t shown = room == 0 || named.size() <= room ? named.size() : room - 1;
  for (std::size_t i = 0; i < shown; ++i) {
    const BoardRow& row = *named[i];
    const std::string cause =
        row.result == BoardResult::Failed ? board_action(row) + " — " + row.message : row.message;
    const std::string text = "  " + padded(socket_label(row), width) + "  " +
                             padded(verdict_word(row), verdict_width) + "  " + cause;
    out.push_back({cut_marked(text, columns), tone_of(row), std::string::npos, false});
  }
  if (shown < named.size())
    out.push_back(
        {"  и ещё " + std::to_string(named.size() - shown), Tone::Plain, std::string::npos, false});
  return out;
}

std::string summary_text(const std::vector<BoardRow>& rows, RoundKind kind) {
  const auto passed = std::count_if(rows.begin(), rows.end(), [](const BoardRow& row) {
    return row.result == BoardResult::Passed;
  });
  std::string text = std::string(kind == RoundKind::Compare ? "Совпадают с образом плат: "
                                                            : "Запрограммировано плат: ") +
                     std::to_string(passed) + " из " + std::to_string(rows.size()) + "\n";
  for (const BoardRow& row : rows) {
    if (failed_or_unfinished(row)) text += failed_line(row);
  }
  return text;
}

std::string totals_text(const GangTotals& totals) {
  const std::string sets =
      totals.rounds > 0 ? ", комплектов: " + std::to_string(totals.rounds) : std::string();
  return "Всего запрограммировано плат: " + std::to_string(totals.programmed) + " из " +
         std::to_string(totals.boards) + sets + "\n";
}

// ---------------------------------------------------------------- output

namespace {

constexpr std::string_view sgr_reset = "\x1b[0m";
constexpr std::string_view sgr_bold = "\x1b[1m";
// Erases the whole line without moving the cursor, so it has to come before the line's text.
constexpr std::string_view clear_line = "\x1b[2K";
constexpr std::string_view clear_below = "\x1b[J";

std::string_view row_colour(Tone tone) {
  switch (tone) {
    case Tone::Passed:
      return "\x1b[32m";
    case Tone::Failed:
      return "\x1b[31m";
    case Tone::Unfinished:
      return "\x1b[33m";
    case Tone::Plain:
      break;
  }
  // An empty colour tells painted() to leave the line as it is, without a reset either.
  return {};
}

std::string_view band_colour(Tone tone) {
  switch (tone) {
    case Tone::Passed:
      return "\x1b[1;97;42m";
    case Tone::Failed:
      return "\x1b[1;97;41m";
    case Tone::Unfinished:
    case Tone::Plain:
      break;
  }
  return "\x1b[1;30;43m";
}

}  // namespace

// A size that is not known, or makes no sense, becomes 80 by 24. One column is refused too: the
// callers draw in columns - 1, and a width of 0 would mean "no limit" to cut().
TableSize BoardTable::size() const {
  TableSize size = size_ ? size_() : TableSize{};
  if (size.columns <= 1) size.columns = 80;
  if (size.rows <= 0) size.rows = 24;
  return size;
}

std::string BoardTable::painted(const TableLine& line, int columns) const {
  if (!colour_) return line.text;
  // The band is padded before it is coloured, so that its background reaches across the screen. A
  // width of 0, as in plain output, adds no padding.
  if (line.banner) {
    return std::string(band_colour(line.tone)) + padded(line.text, columns) +
           std::string(sgr_reset);
  }
  const std::string_view colour = row_colour(line.tone);
  if (colour.empty()) return line.text;
  std::string text(colour);
  if (line.verdict_at < line.text.size()) {
    text += line.text.substr(0, line.verdict_at);
    text += sgr_bold;
    text += line.text.substr(line.verdict_at);
  } else {
    text += line.text;
  }
  return text + std::string(sgr_reset);
}

std::string BoardTable::back_to_top() const {
  // With nothing drawn no code is sent, since terminals take a move by 0 as a move by 1 and the
  // line above would be overwritten.
  return drawn_lines_ > 0 ? "\r\x1b[" + std::to_string(drawn_lines_) + "A" : "";
}

void BoardTable::show(const std::vector<BoardRow>& rows, const std::string& status) {
  if (terminal_) {
    draw(rows, status);
    return;
  }
  lines(rows, false);
  if (!status.empty() && status != last_status_) out_ << status << '\n';
  // Remembered even when empty, so that a status which goes away and returns is written again.
  last_status_ = status;
  out_.flush();
}

void BoardTable::finish_round(const std::vector<BoardRow>& rows, RoundKind kind) {
  if (terminal_) {
    // Drawn once more without the status, so that the summary follows straight under the rows.
    draw(rows, "");
    const TableSize screen = size();
    // The summary leaves a line for the cursor and one for the gang's totals.
    const int room = screen.rows - static_cast<int>(rows.size()) - 2;
    std::string text;
    // At least two lines are asked for, the verdict and one more, even when the rows fill the
    // screen. On 24 lines with 20 boards the room is exactly these 2.
    for (const TableLine& line : fitted_summary(rows, screen.columns - 1, std::max(room, 2)))
      text += std::string(clear_line) + painted(line, screen.columns - 1) + "\n";
    out_ << text;
  } else {
    lines(rows, true);
    std::string text = summary_text(rows, kind);
    const TableLine verdict{verdict_text(rows), verdict_tone(rows), std::string::npos, true};
    out_ << text << painted(verdict, 0) << '\n';
  }
  out_.flush();
  // The round's rows and summary stay on the screen: with no drawn lines to climb, the next
  // drawing starts below them. The cleared `shown_` makes lines() compare the next round with
  // waiting rows again.
  drawn_lines_ = 0;
  shown_.clear();
  last_status_.clear();
}

void BoardTable::finish(const std::string& text) {
  // What was drawn last (a prompt, the rows waiting for it) is cleared away.
  if (terminal_ && drawn_lines_ > 0) out_ << back_to_top() << clear_below;
  out_ << text;
  out_.flush();
  drawn_lines_ = 0;
  shown_.clear();
  last_status_.clear();
}

// Unlike finish(), keeps the rows on the terminal and writes `text` under them; only the status
// line goes.
void BoardTable::leave(const std::vector<BoardRow>& rows, const std::string& text) {
  if (terminal_) draw(rows, "");
  out_ << text;
  out_.flush();
  drawn_lines_ = 0;
  shown_.clear();
  last_status_.clear();
}

void BoardTable::bell() {
  out_ << '\a';
  out_.flush();
}

bool BoardTable::resized() const {
  // With no drawing standing there is nothing to redraw, and drawn_size_ would tell of an earlier
  // one.
  if (!terminal_ || drawn_lines_ == 0) return false;
  const TableSize now = size();
  return now.columns != drawn_size_.columns || now.rows != drawn_size_.rows;
}

void BoardTable::draw(const std::vector<BoardRow>& rows, const std::string& status) {
  drawn_size_ = size();
  // The last column stays free so that no line wraps: back_to_top() counts one screen line for
  // each row, and a wrapped row would leave it short of the top.
  const int columns = drawn_size_.columns - 1;
  // Each line cleared as it is drawn, then what a longer drawing left under it.
  std::string text = back_to_top();
  for (const TableLine& line : fitted_rows(rows, columns))
    text += std::string(clear_line) + painted(line, columns) + "\n";
  if (!status.empty()) text += std::string(clear_line) + cut(status, columns) + "\n";
  text += clear_below;
  // Set only after back_to_top() has used the old count. Four rows and a status make 5, the lines
  // that the next drawing climbs; a status must therefore hold no line break.
  drawn_lines_ = static_cast<int>(rows.size()) + (status.empty() ? 0 : 1);
  out_ << text;
  out_.flush();
}

void BoardTable::lines(const std::vector<BoardRow>& rows, bool all) {
  // Rows new to `shown_` count as already shown waiting, so a row prints nothing until it leaves
  // that state, unless it has a tally, which differs from the empty one here and is printed at
  // once. Progress in bytes or time alone prints no line.
  shown_.resize(rows.size(), Shown{"wait", BoardResult::Waiting, std::nullopt});
  const int ports = label_width(rows);
  const int labels = socket_width(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BoardRow& row = rows[i];
    // A socket's counts change as its board's verdict becomes final.
    const bool changed = row.phase != shown_[i].phase || row.result != shown_[i].result ||
                         (row.tally && row.tally != shown_[i].tally);
    if (!all && !changed) continue;
    const TableLine line{row_text(row, 0, ports, labels), tone_of(row), std::string::npos, false};
    out_ << painted(line, 0) << '\n';
    shown_[i] = {row.phase, row.result, row.tally};
  }
}

}  // namespace gang
