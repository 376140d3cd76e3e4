#include "programs/varnix/board_reset.h"

#include <cstdio>
#include <string>

namespace varnix {

void BoardReset::plan_read(const RunPlan&) {
  if (ports_ != nullptr) use_line(ports_->run_reset_line(), ports_->trace());
}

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
  if (options_.mode == ResetMode::Key || (start_ != nullptr && start_->cut_short())) return;
  // Cut short by ESC, the reset box takes that ESC and the run ends there.
  if (line_ != nullptr && !reset_by_line()) return;
  machine_.push_key(reset_box_key);
}

// ESC from the keyboard cuts the pulse and the boot hold short, with the
// lines let go at once; false then.
bool BoardReset::reset_by_line() {
  line_->hold_boot(true);
  const std::optional<platform::Nanos> released = pulse();
  if (released) pulse_made_ = ResetPulse{options_.line, options_.pulse};
  bool whole = released.has_value();
  if (options_.boot) {
    if (released) whole = machine_.run_until_unless_escape(*released + boot_hold_after_reset);
    line_->hold_boot(false);
  }
  return whole;
}

std::optional<platform::Nanos> BoardReset::pulse() {
  const platform::Nanos held = line_->hold_reset(true);
  const bool whole = machine_.run_until_unless_escape(held + options_.pulse);
  const platform::Nanos released = line_->hold_reset(false);
  if (trace_) trace_->comment(pulse_text(held, released) + (whole ? "" : ", cut short by ESC"));
  if (!whole) return std::nullopt;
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
