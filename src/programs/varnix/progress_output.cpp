/*
 * Writes the run's progress as JSON, one object to a line, through an output writer. Phases and
 * steps pass through line() to put(), and end() adds the closing object and commits the output.
 * The first failure is said on stderr and sets failed_, after which nothing more is written and
 * end() returns false.
 */
#include "programs/varnix/progress_output.h"

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "programs/varnix/record_json.h"

namespace varnix {
namespace {

using Json = nlohmann::ordered_json;

// Seconds since the machine started, to the millisecond.
double seconds(platform::Nanos now) { return std::round(static_cast<double>(now) / 1e6) / 1e3; }

// Indent -1 keeps the object on one line, and bytes that are not valid UTF-8 are replaced, where
// the default handler would throw.
std::string line_of(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string target_words(const ProgressTarget& target) {
  return target.descriptor ? "fd:" + std::to_string(*target.descriptor) : target.file.string();
}

}  // namespace

// The writer's description uses name_, so name_ must be declared before writer_ in the class.
ProgressOutput::ProgressOutput(ProgressTarget target, platform::OutputName name)
    : name_(target_words(target)), writer_(std::move(name), "the progress output " + name_) {
  writer_.show_at_once();
}

bool ProgressOutput::open(std::string& error) { return writer_.open(error); }

void ProgressOutput::phase(RunPhase phase, platform::Nanos now) {
  // The bootstrap and the operation tell their own steps as they go.
  if (const std::optional<Phase> named = phase_of(phase)) line(phase_name(*named), 0, 0, now);
}

void ProgressOutput::step(platform::ProgressStep step, std::int64_t done, std::int64_t total,
                          platform::Nanos now) {
  line(phase_name(phase_of(step)), done, total, now);
}

bool ProgressOutput::end(int exit_code, const std::optional<std::string>& message,
                         std::optional<FailureKind> kind) {
  // The message and the kind are left out when absent, not written as null.
  Json json{{"phase", "end"}, {"exit", exit_code}, {"time", seconds(end_time_)}};
  if (message) json["message"] = utf8_text(*message);
  if (kind) json["kind"] = failure_kind_name(*kind);
  put(line_of(json));
  std::string error;
  // Commits only if every line went out; a failure here also turns the result false.
  if (!failed_ && !writer_.commit(error)) {
    failed_ = true;
    std::cerr << "varnix: " << error << '\n';
  }
  return !failed_;
}

void ProgressOutput::line(std::string_view phase, std::int64_t done, std::int64_t total,
                          platform::Nanos now) {
  put(line_of(Json{{"phase", phase}, {"done", done}, {"total", total}, {"time", seconds(now)}}));
}

void ProgressOutput::put(const std::string& text) {
  if (failed_) return;
  std::string error;
  // Asked before each line, so a line can go out even if open() was not called first.
  if (!writer_.open(error)) {
    failed_ = true;
    std::cerr << "varnix: " << error << '\n';
    return;
  }
  if (writer_.write(text.data(), text.size())) return;
  failed_ = true;
  std::cerr << "varnix: " << writer_.failure() << '\n';
}

}  // namespace varnix
