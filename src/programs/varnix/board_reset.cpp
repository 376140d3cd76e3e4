#include "programs/varnix/board_reset.h"

namespace varnix {

void BoardReset::stage_begins(RunStage stage) {
  if (stage == RunStage::ResetPrompt) reset_at_prompt();
  if (stage == RunStage::Operation) operation_begun_ = true;
}

void BoardReset::stage_failed(RunStage stage) {
  if (stage == RunStage::Operation) operation_failed_ = true;
}

// The operation is the run's last step: when the closing begins after it
// began and did not fail, it succeeded. The link is still open.
void BoardReset::phase_begins(RunPhase phase) {
  if (phase != RunPhase::Closing || !options_.after || line_ == nullptr) return;
  if (!operation_begun_ || operation_failed_) return;
  line_->hold_boot(false);
  pulse();
}

void BoardReset::reset_at_prompt() {
  if (options_.mode == ResetMode::Key) return;
  if (line_ != nullptr) {
    line_->hold_boot(true);
    const platform::Nanos released = pulse();
    pulse_made_ = ResetPulse{options_.line, options_.pulse};
    if (options_.boot) {
      machine_.run_until(released + boot_hold_after_reset);
      line_->hold_boot(false);
    }
  }
  machine_.push_key(reset_box_key);
}

platform::Nanos BoardReset::pulse() {
  const platform::Nanos held = line_->hold_reset(true);
  machine_.run_until(held + options_.pulse);
  return line_->hold_reset(false);
}

}  // namespace varnix
