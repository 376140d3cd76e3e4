#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"

namespace board {

namespace {

constexpr std::size_t help_name_width = 26;

struct FaultName {
  std::string_view name;
  bool takes_number;
  std::string_view meaning;
  std::function<void(Faults&, int)> apply;
};

const std::array<FaultName, 10>& fault_names() {
  static const std::array<FaultName, 10> names{{
      {"silent", false, "answers nothing (one-wire: the echo still comes)",
       [](Faults& f, int) { f.silent = true; }},
      {"frame-fe", false, "the ROM answers every frame with FEh",
       [](Faults& f, int) { f.frame_answer_fe = true; }},
      {"wrong-sum", true, "write block N: a wrong sum, then the right one",
       [](Faults& f, int n) {
         f.wrong_sum_block = n;
         f.wrong_sum_always = false;
       }},
      {"wrong-sum-always", true, "write block N: only wrong sums, three of them",
       [](Faults& f, int n) {
         f.wrong_sum_block = n;
         f.wrong_sum_always = true;
       }},
      {"erase-fails", false, "every erase ends with 00h (failed)",
       [](Faults& f, int) { f.erase_fails = true; }},
      {"erase-never-ends", false, "every erase answers 01h (busy) for ever",
       [](Faults& f, int) { f.erase_never_ends = true; }},
      {"lost-echo", true, "the echo of host byte N is lost (one-wire)",
       [](Faults& f, int n) { f.lost_echo_byte = n; }},
      {"noise", true, "a stray byte on the line after host byte N",
       [](Faults& f, int n) { f.noise_after_byte = n; }},
      {"short-read", true, "read block N comes one byte short",
       [](Faults& f, int n) { f.short_read_block = n; }},
      {"reset", true, "resets after host byte N: back in the ROM loader",
       [](Faults& f, int n) { f.reset_after_byte = n; }},
  }};
  return names;
}

const FaultName* find_fault(std::string_view name) {
  for (const FaultName& fault : fault_names()) {
    if (fault.name == name) return &fault;
  }
  return nullptr;
}

std::optional<int> positive_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

bool parse_one(std::string_view item, Faults& faults, std::string& error) {
  const std::size_t equals = item.find('=');
  const std::string_view name = item.substr(0, equals);
  const FaultName* fault = find_fault(name);
  if (fault == nullptr) {
    error = "unknown fault '" + std::string(name) + "'";
    return false;
  }
  if (!fault->takes_number) {
    if (equals != std::string_view::npos) {
      error = "fault '" + std::string(name) + "' takes no number";
      return false;
    }
    fault->apply(faults, 0);
    return true;
  }
  if (equals == std::string_view::npos) {
    error = "fault '" + std::string(name) + "' needs a number: " + std::string(name) + "=N";
    return false;
  }
  const std::string_view digits = item.substr(equals + 1);
  const auto number = positive_number(digits);
  if (!number) {
    error = "fault '" + std::string(name) + "' needs a whole number from 1 up, not '" +
            std::string(digits) + "'";
    return false;
  }
  fault->apply(faults, *number);
  return true;
}

}  // namespace

bool parse_faults(std::string_view text, Faults& faults, std::string& error) {
  // Nothing is changed unless the whole list is good.
  Faults parsed = faults;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma - start);
    if (item.empty()) {
      error = "empty fault name in '" + std::string(text) + "'";
      return false;
    }
    if (!parse_one(item, parsed, error)) return false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  faults = parsed;
  return true;
}

std::string fault_help() {
  std::string text;
  for (const FaultName& fault : fault_names()) {
    std::string name(fault.name);
    if (fault.takes_number) name += "=N";
    // The meanings line up with the other options' texts, at column 30.
    text += "    " + name;
    text.append(name.size() < help_name_width ? help_name_width - name.size() : 1, ' ');
    text += std::string(fault.meaning) + "\n";
  }
  return text;
}

}  // namespace board
