#include "programs/varnix-gang/board_table.h"

#include <algorithm>
#include <cstdio>

namespace gang {
namespace {

constexpr int bar_width = 16;
constexpr int phase_width = 7;

std::string result_text(const BoardRow& row) {
  switch (row.result) {
    case BoardResult::Waiting:
    case BoardResult::Running:
      return "";
    case BoardResult::Passed:
      return "ok";
    case BoardResult::Failed:
      return "FAILED: " + row.message;
    case BoardResult::Unfinished:
      break;
  }
  return "unfinished: " + row.message;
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
  if (static_cast<int>(text.size()) < width) text.resize(static_cast<std::size_t>(width), ' ');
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
  return "  board " + std::to_string(row.index) + " on " + port_label(row) + ": " +
         (row.result == BoardResult::Unfinished ? "unfinished, " : "") + row.message + "\n";
}

}  // namespace

std::string port_label(const BoardRow& row) {
  std::string label = row.port.sim_flash ? "sim:" + *row.port.sim_flash : row.port.device;
  if (!row.port.serial.empty()) label += " (" + row.port.serial + ")";
  return label;
}

std::string row_text(const BoardRow& row, int width, int label_width) {
  const std::string head = padded(std::to_string(row.index), 3) +
                           padded(port_label(row), label_width) + " " +
                           padded(row.phase, phase_width) + " ";
  // A failed board's reason matters more than its bar: it takes the bar's place.
  if (row.result == BoardResult::Failed || row.result == BoardResult::Unfinished)
    return cut(head + result_text(row), width);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %3d%% %6lld/%-6lld %6.1f s  ", percent(row),
                static_cast<long long>(row.done), static_cast<long long>(row.total), row.elapsed);
  return cut(head + bar(row) + numbers + result_text(row), width);
}

int label_width(const std::vector<BoardRow>& rows) {
  std::size_t widest = 0;
  for (const BoardRow& row : rows) widest = std::max(widest, port_label(row).size());
  return static_cast<int>(widest);
}

std::string summary_text(const std::vector<BoardRow>& rows) {
  const auto passed = std::count_if(rows.begin(), rows.end(), [](const BoardRow& row) {
    return row.result == BoardResult::Passed;
  });
  std::string text =
      std::to_string(passed) + " of " + std::to_string(rows.size()) + " boards programmed\n";
  for (const BoardRow& row : rows) {
    if (row.result == BoardResult::Failed || row.result == BoardResult::Unfinished)
      text += failed_line(row);
  }
  return text;
}

std::string totals_text(const GangTotals& totals) {
  return "all rounds: " + std::to_string(totals.programmed) + " of " +
         std::to_string(totals.boards) + " boards programmed in " + std::to_string(totals.rounds) +
         (totals.rounds == 1 ? " round\n" : " rounds\n");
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
