/*
 * Follows a run through its hooks and keeps the latest plan, port and phase for others to ask.
 */
#include "programs/varnix/run_course.h"

#include "programs/varnix/run_endings.h"

namespace varnix {

void RunCourse::plan_read(const RunPlan& plan) {
  plan_ = plan;
  port_index_ = plan.port_index;
}

void RunCourse::phase_begins(RunPhase phase) {
  // A run phase without a name in the record leaves the phase under way as it was.
  if (const std::optional<Phase> named = phase_of(phase)) enter(*named);
}

void RunCourse::step(platform::ProgressStep step, std::int64_t, std::int64_t) {
  enter(phase_of(step));
}

void RunCourse::write_begins(const std::uint8_t*) { write_began_ = true; }

void RunCourse::run_over(const RunOutcome& result) {
  if (result.plan) plan_read(*result.plan);
}

std::string RunCourse::where() const { return phase_words(phase_, read_mode()); }

void RunCourse::enter(Phase phase) {
  phase_ = std::string(phase_name(phase));
  // Not cleared by later phases, so it still holds during a verify.
  if (phase == Phase::Write) wrote_ = true;
}

}  // namespace varnix
