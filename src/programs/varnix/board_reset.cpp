/*
 * Follows the run through its stage and phase hooks. The reset prompt leads to reset_at_prompt(),
 * which pulses the line if there is one and then queues the key; the stage hooks also note whether
 * the operation began and failed, and phase_begins() needs both notes to decide on the second
 * pulse.
 */
#include "programs/varnix/board_reset.h"

#include <cstdio>
#include <string>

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
      // Counted from when the device took the release: a pulse that ended at 100.931 ms lets the
      // boot pin go at 150.931 ms.
      machine_.run_until(released + boot_hold_after_reset);
      line_->hold_boot(false);
    }
  }
  // Comes last, so that VARNIX's key wait finds the key only after the pulse and the boot hold are
  // over. Without a line, this is all that happens.
  machine_.push_key(reset_box_key);
}

platform::Nanos BoardReset::pulse() {
  const platform::Nanos held = line_->hold_reset(true);
  machine_.run_until(held + options_.pulse);
  const platform::Nanos released = line_->hold_reset(false);
  if (trace_) trace_->comment(pulse_text(held, released));
  return released;
}

// "reset pulse on DTR (--reset=dtr): 100000.312 us, from 931.000 to 100931.312"
std::string BoardReset::pulse_text(platform::Nanos held, platform::Nanos released) const {
  const auto us = [](platform::Nanos time) {
    char text[32];
    // The three padded digits keep leading zeros: 931005 ns is 931.005, not 931.5.
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(time / 1000),
                  static_cast<long long>(time % 1000));
    return std::string(text);
  };
  return "reset pulse on " + platform::modem_line_name(options_.line.line) +
         " (--reset=" + platform::modem_wiring_name(options_.line) + "): " + us(released - held) +
         " us, from " + us(held) + " to " + us(released);
}

}  // namespace varnix
