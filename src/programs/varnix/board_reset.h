#pragma once
// The board reset without an operator (--reset, --after, --boot): at the
// reset box the host resets the board itself, through the modem line wired
// to its reset pin, and puts a key into the keyboard ring, so that VARNIX's
// own key wait goes on as if the operator had pressed one; a key already
// there (ESC) still comes first. Once the operation has succeeded,
// --after=reset pulses the line again to start the program just written.

#include <memory>
#include <optional>
#include <string>

#include "platform/line/reset_line.h"
#include "platform/line/wire_trace.h"
#include "platform/machine/machine.h"
#include "programs/common/host_options.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/line_diagnosis.h"
#include "programs/varnix/run_observer.h"
#include "programs/varnix/start_switch.h"
#include "varnix/app/run.h"

namespace varnix {

// How long --boot holds its pin after the reset pulse has ended.
constexpr platform::Nanos boot_hold_after_reset = 50 * platform::nanos_per_ms;

// The key put into the ring for the reset box: Enter.
constexpr std::uint8_t reset_box_key = '\r';

// Reads the reset options for as long as it lives.
class BoardReset : public RunObserver {
 public:
  // With `ports`, the line is the run's port's, once the checks before the
  // link have prepared it (an observer after them).
  BoardReset(platform::Machine& machine, const ResetOptions& options,
             const HostPorts* ports = nullptr)
      : machine_(machine), options_(options), ports_(ports) {}
  BoardReset(platform::Machine& machine, ResetOptions&& options,
             const HostPorts* ports = nullptr) = delete;

  // The run's port is prepared; `line` is null unless --reset names a line,
  // `trace` unless --trace records the wire.
  void use_line(platform::ResetLine* line, std::shared_ptr<platform::WireTraceLog> trace) {
    line_ = line;
    trace_ = std::move(trace);
  }

  // The start switch that the reset box waits for first (an observer before
  // this one): a wait cut short makes no reset.
  void follow_start(const StartSwitch* start) { start_ = start; }

  // The run's hooks.
  void plan_read(const RunPlan& plan) override;
  void stage_begins(RunStage stage) override;
  void stage_failed(RunStage stage) override;
  void phase_begins(RunPhase phase) override;

  // The pulse made at the reset box, once it has been made.
  std::optional<ResetPulse> pulse_made() const { return pulse_made_; }

 private:
  void reset_at_prompt();
  bool reset_by_line();
  // Holds the reset pin for the pulse's length from when the device took the
  // change; returns when the device took the release, or nothing when ESC
  // cut the pulse short.
  std::optional<platform::Nanos> pulse();
  std::string pulse_text(platform::Nanos held, platform::Nanos released) const;

  platform::Machine& machine_;
  const ResetOptions& options_;
  const HostPorts* ports_;
  const StartSwitch* start_ = nullptr;
  platform::ResetLine* line_ = nullptr;
  std::shared_ptr<platform::WireTraceLog> trace_;
  bool operation_begun_ = false;
  bool operation_failed_ = false;
  std::optional<ResetPulse> pulse_made_;
};

}  // namespace varnix
