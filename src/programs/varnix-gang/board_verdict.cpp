/*
 * Decides whether a run's board passed, from its exit code and its JSON record line. The checks
 * run in a fixed order and the first that fails gives the reason, so a cause such as a missing
 * record is told before its consequences. An empty reason leaves the message to the caller, which
 * takes it from the run's own output.
 */
#include "programs/varnix-gang/board_verdict.h"

#include <nlohmann/json.hpp>

namespace gang {
namespace {

using Json = nlohmann::json;

// An absent key or a value that is not a string counts as no match.
bool is(const Json& record, const char* key, const char* value) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() && *found == value;
}

// The check ran over everything the run sent and found nothing different.
bool checked_clean(const Json& record) {
  const auto verify = record.find("verify");
  if (verify == record.end() || !verify->is_object()) return false;
  const auto completed = verify->find("completed");
  const auto differences = verify->find("differences");
  // Types are tested before each get, which would throw on a wrong one; 0 differences in an
  // unfinished check still fails.
  return completed != verify->end() && completed->is_boolean() && completed->get<bool>() &&
         differences != verify->end() && differences->is_number_integer() &&
         differences->get<long long>() == 0;
}

BoardVerdict failed(std::string reason) { return {false, std::move(reason)}; }

}  // namespace

BoardVerdict board_verdict(const std::optional<std::string>& record, int exit_code,
                           const RunAsked& asked) {
  // A run that failed says why itself; the record is asked only of a run
  // that claims success.
  if (exit_code != 0) return failed("");
  if (!record) return failed("varnix не оставил запись о прогоне");
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // rejects.
  const Json json = Json::parse(*record, nullptr, false);
  if (!json.is_object()) return failed("запись о прогоне не читается");
  const auto code = json.find("exit_code");
  if (!is(json, "outcome", "success") || code == json.end() || !code->is_number_integer() ||
      code->get<int>() != 0)
    return failed("запись о прогоне не говорит об успехе");
  const auto ended = json.find("ended_by");
  if (ended != json.end() && !ended->is_null()) return failed("прогон прерван");
  const bool compare = asked.kind == RoundKind::Compare;
  if (!is(json, "operation", compare ? "compare" : "write"))
    return failed(compare ? "плата не сравнивалась с образом" : "плата не записывалась");
  // A compare needs the finished check even when asked.verify is false.
  if (compare || asked.verify) {
    if (!checked_clean(json))
      return failed(compare ? "сравнение не закончено" : "запись не проверена");
  } else {
    const auto bytes = json.find("bytes");
    if (bytes == json.end() || !bytes->is_number_integer()) return failed("запись не закончена");
  }
  return {true, ""};
}

}  // namespace gang
