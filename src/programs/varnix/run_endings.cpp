/*
 * Puts the end of a run into words for its record and for stderr. The console's failure lines are
 * found by marks in their text, while signals and phases are looked up in tables, with a general
 * wording for what a table does not hold. The functions share no state.
 */
#include "programs/varnix/run_endings.h"

#include <csignal>
#include <string_view>
#include <utility>

#include "programs/common/vocabulary.h"

namespace varnix {

std::vector<std::string> console_error_lines(const std::vector<std::string>& printed) {
  // VARNIX's own words for a failure, wherever they stand in a line ("Поиск
  // bootstrap loader ... неудачно").
  static constexpr std::string_view marks[] = {
      "ОШИБКА",      "ERROR!",     "Error!",    "Ошибка",    "ошибка",
      "Block error", "Неудачн",    "неудачно",  "неудалась", "Неверная опция",
      "не найден!",  "NO Memory!", "прервана.", "прервано.", "слишком большой файл",
      "нет данных",
  };
  std::vector<std::string> errors;
  for (const std::string& line : printed) {
    // Marks are matched by case and inside words, so Неудачн finds Неудачная and Неудачный alike.
    for (std::string_view mark : marks) {
      if (line.find(mark) == std::string::npos) continue;
      // Lines are set off by blanks on the screen; the record keeps the words.
      const std::size_t first = line.find_first_not_of(' ');
      // A mark is never all blanks, so both searches find something. Three blanks, ERROR! and one
      // blank give first 3 and last 8, so a length of 6.
      errors.push_back(line.substr(first, line.find_last_not_of(' ') + 1 - first));
      // A line with several marks is kept once.
      break;
    }
  }
  return errors;
}

std::string signal_abbreviation(int number) {
  // SIGHUP stands for its whole group: a platform without it, such as Windows, gets only the first
  // three names.
  static constexpr std::pair<int, const char*> names[] = {
      {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGABRT, "SIGABRT"},
#ifdef SIGHUP
      {SIGHUP, "SIGHUP"},       {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}, {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
#endif
#ifdef SIGIO
      {SIGIO, "SIGIO"},
#endif
#ifdef SIGPWR
      {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
      {SIGSTKFLT, "SIGSTKFLT"},
#endif
  };
  for (const auto& [signal, name] : names) {
    if (signal == number) return name;
  }
#ifdef SIGRTMIN
  // In glibc SIGRTMIN is a function call, not a constant, so these signals cannot stand in the
  // constexpr table. With SIGRTMIN at 34, signal 36 is SIGRTMIN+2.
  if (number >= SIGRTMIN && number <= SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
#endif
  return "signal " + std::to_string(number);
}

std::string phase_words(const std::optional<std::string>& phase, bool read_mode) {
  if (!phase) return "before the port was opened";
  const std::string operation = read_mode ? "during the read-back" : "during the write";
  const std::pair<Phase, std::string> words[] = {
      {Phase::Link, "while the port was opened"},
      {Phase::Load, "while the input files were read"},
      {Phase::Reset, "at the reset prompt"},
      {Phase::Probe, "during the bootstrap"},
      {Phase::Upload, "during the bootstrap"},
      {Phase::Erase, operation},
      {Phase::Write, operation},
      {Phase::Verify, operation},
      {Phase::Read, operation},
      {Phase::Done, "while the run was closing"},
  };
  // The phase comes as its record name, so it is compared by name; one without an entry is told by
  // the name itself.
  for (const auto& [which, text] : words) {
    if (*phase == phase_name(which)) return text;
  }
  return "during " + *phase;
}

}  // namespace varnix
