#include "programs/varnix-gang/failure_action.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace gang {
namespace {

constexpr std::string_view reseat = "проверьте установку платы и кабель, затем повторите";
constexpr std::string_view reject = "плата неисправна: на брак";
constexpr std::string_view adapter = "порт недоступен: проверьте адаптер";
constexpr std::string_view again = "повторите; при повторной ошибке: на брак";
constexpr std::string_view fitter = "позовите наладчика";

constexpr std::pair<std::string_view, std::string_view> actions[] = {
    {"no-answer", reseat},
    {"upload-refused", reseat},
    {"erase-failed", reject},
    {"write-refused", again},
    {"verify-mismatch", reject},
    {"lost-line", adapter},
    {"host", adapter},
    {"operator-stop", "сброс не подтвержден: повторите"},
    {"signal", "прервано: повторите"},
    {"output", "файлы станции не записаны: позовите наладчика"},
    {"input", "файл прошивки недоступен: позовите наладчика"},
    {"option", "ошибка в параметрах станции: позовите наладчика"},
};

}  // namespace

std::string_view failure_action(std::string_view kind) {
  for (const auto& [name, action] : actions) {
    if (name == kind) return action;
  }
  return kind.empty() ? again : fitter;
}

std::string guessed_failure_kind(int exit_code, const std::string& message) {
  if (exit_code > 128) return "signal";
  if (exit_code == 2) return "host";
  if (message.starts_with("Поиск bootstrap loader")) return "no-answer";
  if (message.find("ОШИБКА проверки!") != std::string::npos ||
      message.find("Неудачная проверка!") != std::string::npos)
    return "verify-mismatch";
  return {};
}

std::optional<std::string> record_failure_kind(const std::string& record_line) {
  const auto record = nlohmann::json::parse(record_line, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto failure = record.find("failure");
  if (failure == record.end() || !failure->is_object()) return std::nullopt;
  const auto kind = failure->find("kind");
  if (kind == failure->end() || !kind->is_string()) return std::nullopt;
  return kind->get<std::string>();
}

}  // namespace gang
