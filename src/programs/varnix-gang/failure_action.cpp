/*
 * Turns a failed run into a kind of failure and the kind into the operator's next step. The caller
 * asks the run's record for the kind first and guesses from exit code and message only when the
 * record names none. Both lookups return nullopt rather than an error, and failure_action has
 * words for that too.
 */
#include "programs/varnix-gang/failure_action.h"

#include <nlohmann/json.hpp>

namespace gang {

using varnix::FailureKind;

std::string_view failure_action(std::optional<FailureKind> kind) {
  if (!kind) return "повторите; при повторной ошибке: на брак";
  switch (*kind) {
    case FailureKind::NoAnswer:
    case FailureKind::UploadRefused:
      return "проверьте установку платы и кабель, затем повторите";
    case FailureKind::EraseFailed:
    case FailureKind::VerifyMismatch:
      return "плата неисправна: на брак";
    case FailureKind::WriteRefused:
      return "повторите; при повторной ошибке: на брак";
    case FailureKind::LostLine:
    case FailureKind::Host:
      return "порт недоступен: проверьте адаптер";
    case FailureKind::OperatorStop:
      return "сброс не подтвержден: повторите";
    case FailureKind::Signal:
      return "прервано: повторите";
    case FailureKind::Output:
      return "файлы станции не записаны: позовите наладчика";
    case FailureKind::Input:
      return "файл прошивки недоступен: позовите наладчика";
    // Option leaves the switch for the return below it, which also ends the function for a value
    // that no case lists.
    case FailureKind::Option:
      break;
  }
  return "ошибка в параметрах станции: позовите наладчика";
}

std::optional<FailureKind> guessed_failure_kind(int exit_code, const std::string& message) {
  // Codes above 128 mean a signal, as 137 is 128 + 9, and are tested first so that the printed
  // message cannot outweigh them.
  if (exit_code > 128) return FailureKind::Signal;
  if (exit_code == varnix::exit_refused) return FailureKind::Host;
  if (message.starts_with("Поиск bootstrap loader")) return FailureKind::NoAnswer;
  if (message.find("ОШИБКА проверки!") != std::string::npos ||
      message.find("Неудачная проверка!") != std::string::npos)
    return FailureKind::VerifyMismatch;
  return std::nullopt;
}

// Malformed JSON, a missing "failure" or a "kind" that is not a string all give nullopt, without
// throwing.
std::optional<FailureKind> record_failure_kind(const std::string& record_line) {
  const auto record = nlohmann::json::parse(record_line, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto failure = record.find("failure");
  if (failure == record.end() || !failure->is_object()) return std::nullopt;
  const auto kind = failure->find("kind");
  if (kind == failure->end() || !kind->is_string()) return std::nullopt;
  return varnix::failure_kind_named(kind->get<std::string>());
}

std::string socket_taken_out_words(const std::string& label, int failures_in_a_row) {
  // "3 отказа", "5 отказов", "21 отказ".
  const int n = failures_in_a_row;
  const int last = n % 10;
  // Numbers ending in 11 to 14 take the third form whatever their last digit: 12 and 112 give
  // "отказов", while 22 gives "отказа" and 21 "отказ".
  const bool teens = n % 100 >= 11 && n % 100 <= 14;
  const char* word = !teens && last == 1                ? "отказ"
                     : !teens && last >= 2 && last <= 4 ? "отказа"
                                                        : "отказов";
  return "гнездо " + label + " отключено: " + std::to_string(n) + " " + word + " подряд";
}

}  // namespace gang
