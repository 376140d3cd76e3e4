#include "programs/varnix/start_switch.h"

#include <algorithm>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/types/process_exit.h"
#include "programs/common/vocabulary.h"

namespace varnix {

void StartSwitch::plan_read(const RunPlan& plan) {
  if (!wanted() || ports_ == nullptr) return;
  if (plan.no_bootstrap) {
    if (failure_ != nullptr)
      failure_->host(FailureKind::Option,
                     "--start-line waits for the board before the reset box, and a run with -w "
                     "has none");
    platform::process_exit(exit_refused);
  }
  const platform::LineBackend* line = ports_->run_line();
  if (line == nullptr) return;
  use_source([line] { return line->modem_status(); }, plan.verbose);
}

void StartSwitch::stage_begins(RunStage stage) {
  if (stage != RunStage::ResetPrompt || !wanted() || !source_) return;
  say("Установите плату (ESC - отказ)...");
  seated_ = wait_until(true);
  cut_short_ = !seated_;
}

void StartSwitch::ask_for_removal() {
  if (seated_) say("Снимите плату...");
}

bool StartSwitch::wait_for_removal() {
  if (!seated_) return true;
  // Outside the run, a stop signal ends the wait as it would end a run.
  try {
    return wait_until(false);
  } catch (const platform::ProcessExit&) {
    return false;
  }
}

bool StartSwitch::wait_until(bool seated) {
  platform::SwitchDebounce debounce(options_.debounce, !seated);
  for (;;) {
    const platform::Nanos now = machine_.now();
    const std::optional<platform::ModemStatus> status = source_();
    // A device that went away shows nothing more: the run finds it lost.
    if (!status) return true;
    debounce.sample(platform::start_active(*options_.line, *status), now);
    if (debounce.level() == seated) return true;
    platform::Nanos next = now + start_line_look;
    if (const std::optional<platform::Nanos> settles = debounce.settles_at())
      next = std::min(next, *settles);
    if (machine_.keys_can_come()) {
      if (!machine_.run_until_unless_escape(next)) return false;
    } else if (machine_.clock() == platform::ClockKind::Real) {
      // No key can come (a script's loop with no input): the switch alone
      // starts the board, and a stop signal ends the wait.
      machine_.run_until(next);
    } else {
      // On the machine's own clock nothing could move the switch any more.
      return false;
    }
  }
}

void StartSwitch::say(const char* text) {
  if (!verbose_) return;
  platform::Console& console = machine_.console();
  if (console.column() > 1) console.put_text("\n");
  console.put_line(text);
}

}  // namespace varnix
