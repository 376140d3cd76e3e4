#include "programs/varnix/progress_output.h"

#include <cstdio>
#include <iostream>

#include "programs/varnix/run_record.h"

namespace varnix {
namespace {

std::string seconds(platform::Nanos now) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f",
                static_cast<double>(now) / static_cast<double>(platform::nanos_per_s));
  return buffer;
}

std::string target_words(const ProgressTarget& target) {
  return target.descriptor ? "fd:" + std::to_string(*target.descriptor) : target.file.string();
}

}  // namespace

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
  std::string text = "{\"phase\":\"end\",\"exit\":" + std::to_string(exit_code) +
                     ",\"time\":" + seconds(end_time_);
  if (message) text += ",\"message\":" + json_string(*message);
  if (kind) text += ",\"kind\":" + json_string(failure_kind_name(*kind));
  put(text + "}\n");
  std::string error;
  if (!failed_ && !writer_.commit(error)) {
    failed_ = true;
    std::cerr << "varnix: " << error << '\n';
  }
  return !failed_;
}

void ProgressOutput::line(std::string_view phase, std::int64_t done, std::int64_t total,
                          platform::Nanos now) {
  put("{\"phase\":" + json_string(phase) + ",\"done\":" + std::to_string(done) +
      ",\"total\":" + std::to_string(total) + ",\"time\":" + seconds(now) + "}\n");
}

void ProgressOutput::put(const std::string& text) {
  if (failed_) return;
  std::string error;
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
