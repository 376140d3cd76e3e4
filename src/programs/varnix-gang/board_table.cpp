#include "programs/varnix-gang/board_table.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace gang {
namespace {

constexpr int bar_width = 16;
constexpr int phase_width = 8;

constexpr std::pair<std::string_view, std::string_view> phase_names[] = {
    {"wait", "ожидание"},   {"start", "старт"},    {"reset", "сброс"},  {"probe", "поиск"},
    {"upload", "загрузка"}, {"erase", "стирание"}, {"write", "запись"}, {"verify", "проверка"},
    {"read", "чтение"},     {"done", "готово"}};

// Columns of a UTF-8 text: one per character, not per byte.
int columns_of(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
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

int percent(const BoardRow& row) {
  if (row.total <= 0) return row.result == BoardResult::Passed ? 100 : 0;
  return static_cast<int>(std::clamp<std::int64_t>(row.done * 100 / row.total, 0, 100));
}

std::string bar(const BoardRow& row) {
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
  if (width <= 0) return text;
  int columns = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) == 0x80) continue;
    if (columns++ == width) return text.substr(0, at);
  }
  return text;
}

std::string failed_line(const BoardRow& row) {
  return "  плата " + std::to_string(row.index) + ", порт " + port_label(row) + ": " +
         (row.result == BoardResult::Unfinished ? "не завершено, " : "") + row.message + "\n";
}

}  // namespace

std::string phase_name(const std::string& phase) {
  for (const auto& [name, shown] : phase_names) {
    if (phase == name) return std::string(shown);
  }
  return phase;
}

std::string port_label(const BoardRow& row) {
  std::string label = row.port.sim_flash ? "sim:" + *row.port.sim_flash : row.port.device;
  if (!row.port.serial.empty()) label += " (" + row.port.serial + ")";
  return label;
}

std::string row_text(const BoardRow& row, int width, int label_width) {
  const std::string head = padded(std::to_string(row.index), 3) +
                           padded(port_label(row), label_width) + " " +
                           padded(phase_name(row.phase), phase_width) + " ";
  // A failed board's reason matters more than its bar: it takes the bar's place.
  if (row.result == BoardResult::Failed || row.result == BoardResult::Unfinished)
    return cut(head + result_text(row), width);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %3d%% %6lld/%-6lld %6.1f s  ", percent(row),
                static_cast<long long>(row.done), static_cast<long long>(row.total), row.elapsed);
  return cut(head + bar(row) + numbers + result_text(row), width);
}

int label_width(const std::vector<BoardRow>& rows) {
  int widest = 0;
  for (const BoardRow& row : rows) widest = std::max(widest, columns_of(port_label(row)));
  return widest;
}

std::string summary_text(const std::vector<BoardRow>& rows, RoundKind kind) {
  const auto passed = std::count_if(rows.begin(), rows.end(), [](const BoardRow& row) {
    return row.result == BoardResult::Passed;
  });
  std::string text = std::string(kind == RoundKind::Compare ? "Совпадают с образом плат: "
                                                            : "Запрограммировано плат: ") +
                     std::to_string(passed) + " из " + std::to_string(rows.size()) + "\n";
  for (const BoardRow& row : rows) {
    if (row.result == BoardResult::Failed || row.result == BoardResult::Unfinished)
      text += failed_line(row);
  }
  return text;
}

std::string totals_text(const GangTotals& totals) {
  return "Всего запрограммировано плат: " + std::to_string(totals.programmed) + " из " +
         std::to_string(totals.boards) + ", комплектов: " + std::to_string(totals.rounds) + "\n";
}

void BoardTable::show(const std::vector<BoardRow>& rows, const std::string& status) {
  if (terminal_) {
    draw(rows, status);
    return;
  }
  lines(rows, false);
  if (!status.empty() && status != last_status_) out_ << status << '\n';
  last_status_ = status;
  out_.flush();
}

void BoardTable::finish(const std::vector<BoardRow>& rows, const std::string& text) {
  if (terminal_) {
    draw(rows, "");
  } else {
    lines(rows, true);
  }
  out_ << text;
  out_.flush();
  drawn_lines_ = 0;
  shown_.clear();
  last_status_.clear();
}

void BoardTable::draw(const std::vector<BoardRow>& rows, const std::string& status) {
  std::string text;
  // Back to the first row of the last drawing; each line cleared as it is drawn.
  if (drawn_lines_ > 0) text += "\r\x1b[" + std::to_string(drawn_lines_) + "A";
  const int labels = label_width(rows);
  for (const BoardRow& row : rows) text += "\x1b[2K" + row_text(row, width_ - 1, labels) + "\n";
  text += "\x1b[2K" + cut(status, width_ - 1) + "\n";
  drawn_lines_ = static_cast<int>(rows.size()) + 1;
  out_ << text;
  out_.flush();
}

void BoardTable::lines(const std::vector<BoardRow>& rows, bool all) {
  shown_.resize(rows.size(), Shown{"wait", BoardResult::Waiting});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BoardRow& row = rows[i];
    const bool changed = row.phase != shown_[i].phase || row.result != shown_[i].result;
    if (!all && !changed) continue;
    out_ << row_text(row, 0, label_width(rows)) << '\n';
    shown_[i] = {row.phase, row.result};
  }
}

}  // namespace gang
