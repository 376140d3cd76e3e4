/*
 * Cuts a stream of bytes into lines and turns a line into a progress event. The splitter keeps an
 * unfinished line in its buffer until the newline arrives. The parser insists only on a JSON
 * object with a string phase; a missing or mistyped optional field keeps its default.
 */
#include "programs/varnix-gang/progress_event.h"

#include <nlohmann/json.hpp>

namespace gang {

std::optional<ProgressEvent> parse_progress_line(std::string_view line) {
  const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
  // The false given to parse() turns malformed JSON into a discarded value instead of an
  // exception, and is_object() rejects that here.
  if (!json.is_object() || !json.contains("phase") || !json["phase"].is_string())
    return std::nullopt;
  ProgressEvent event;
  event.phase = json["phase"].get<std::string>();
  const auto integer = [&](const char* key) -> std::int64_t {
    const auto found = json.find(key);
    return found != json.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
  };
  event.done = integer("done");
  event.total = integer("total");
  if (const auto time = json.find("time"); time != json.end() && time->is_number())
    event.time = time->get<double>();
  if (const auto code = json.find("exit"); code != json.end() && code->is_number_integer())
    event.exit_code = code->get<int>();
  if (const auto text = json.find("message"); text != json.end() && text->is_string())
    event.message = text->get<std::string>();
  if (const auto kind = json.find("kind"); kind != json.end() && kind->is_string())
    event.kind = varnix::failure_kind_named(kind->get<std::string>());
  return event;
}

std::optional<std::string> LineSplitter::next() {
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  // The newline goes too: "a\nb" yields "a" and leaves "b" buffered.
  buffer_.erase(0, end + 1);
  return line;
}

}  // namespace gang
