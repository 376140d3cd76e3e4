/*
 * Turns the run's hooks into progress lines when --progress was given, and does nothing without
 * it. Lines are written between follow and run_over, while there is a clock; end then adds the
 * last line with the time that run_over kept.
 */
#include "programs/varnix/run_progress.h"

#include "programs/common/vocabulary.h"
#include "programs/varnix/host_outputs.h"

namespace varnix {
RunProgress::RunProgress(const HostOptions& options) : options_(options) {
  if (options.progress) output_.emplace(*options.progress, progress_output_name(*options.progress));
}

bool RunProgress::open(std::string& error) { return !output_ || output_->open(error); }

void RunProgress::phase_begins(RunPhase phase) {
  if (output_ && machine_ != nullptr) output_->phase(phase, machine_->now());
}

void RunProgress::step(platform::ProgressStep step, std::int64_t done, std::int64_t total) {
  // The read-back's bar fills against the image's count; its lines count
  // against the bytes that the read asks for.
  if (step == platform::ProgressStep::Read) total = options_.choices.memory.read_length();
  if (output_ && machine_ != nullptr) output_->step(step, done, total, machine_->now());
}

void RunProgress::run_over(const RunOutcome&) {
  // The time is taken before the pointer is dropped; steps that come later write no line.
  if (output_ && machine_ != nullptr) output_->stop(machine_->now());
  machine_ = nullptr;
}

int RunProgress::end(int exit_code, const RunFailure& failure, const std::optional<RunPlan>& plan) {
  if (!output_) return exit_code;
  // An output that was never opened and is itself in conflict must not be touched, not even for
  // the last line.
  if (!output_->started() && !progress_conflict(options_, plan).empty()) return exit_code;
  const bool failed = exit_code != 0;
  const bool written = output_->end(exit_code, failed ? failure.message : std::nullopt,
                                    failed ? failure.kind : std::nullopt);
  // Lost lines turn only a success into a failure: 0 becomes exit_failure, while a refusal's 2
  // stays 2.
  return written || failed ? exit_code : exit_failure;
}

}  // namespace varnix
