#include "programs/varnix/progress_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "programs/varnix/run_record.h"

namespace varnix {
namespace {

namespace nf = platform::native_file;

std::string seconds(platform::Nanos now) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f",
                static_cast<double>(now) / static_cast<double>(platform::nanos_per_s));
  return buffer;
}

}  // namespace

ProgressOutput::~ProgressOutput() {
  // A descriptor handed in stays the caller's.
  if (file_ != nf::none && !target_.descriptor) nf::close(file_);
}

void ProgressOutput::phase(RunPhase phase, platform::Nanos now) {
  // The bootstrap and the operation tell their own steps as they go.
  if (const std::optional<Phase> named = phase_of(phase)) line(phase_name(*named), 0, 0, now);
}

void ProgressOutput::step(platform::ProgressStep step, std::int64_t done, std::int64_t total,
                          platform::Nanos now) {
  line(phase_name(phase_of(step)), done, total, now);
}

void ProgressOutput::end(int exit_code, const std::optional<std::string>& message,
                         std::optional<FailureKind> kind) {
  std::string text = "{\"phase\":\"end\",\"exit\":" + std::to_string(exit_code) +
                     ",\"time\":" + seconds(end_time_);
  if (message) text += ",\"message\":" + json_string(*message);
  if (kind) text += ",\"kind\":" + json_string(failure_kind_name(*kind));
  put(text + "}\n");
}

void ProgressOutput::line(std::string_view phase, std::int64_t done, std::int64_t total,
                          platform::Nanos now) {
  put("{\"phase\":" + json_string(phase) + ",\"done\":" + std::to_string(done) +
      ",\"total\":" + std::to_string(total) + ",\"time\":" + seconds(now) + "}\n");
}

bool ProgressOutput::open() {
  if (file_ != nf::none) return true;
  file_ =
      target_.descriptor ? progress_descriptor_file(*target_.descriptor) : nf::create(target_.file);
  return file_ != nf::none;
}

void ProgressOutput::put(const std::string& text) {
  if (failed_) return;
  const std::string name =
      target_.descriptor ? "fd:" + std::to_string(*target_.descriptor) : target_.file.string();
  if (!open()) {
    failed_ = true;
    std::cerr << "varnix: cannot open the progress output " << name << ": " << std::strerror(errno)
              << '\n';
    return;
  }
  const std::int64_t written = nf::write(file_, text.data(), text.size());
  if (written == static_cast<std::int64_t>(text.size())) return;
  if (written >= 0) errno = ENOSPC;
  failed_ = true;
  std::cerr << "varnix: cannot write the progress output " << name << ": " << std::strerror(errno)
            << '\n';
}

}  // namespace varnix
