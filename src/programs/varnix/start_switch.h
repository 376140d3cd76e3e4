#pragma once
// The fixture's start switch (--start-line, --debounce-ms): a lid switch or a
// start button on a modem status line of the run's adapter. Before the reset
// box the run waits until a board is seated and the switch holds still; after
// the run, with its record written, until the board is taken out, so that a
// script that runs varnix in a loop never programs a seated board twice.
// Where the reset is on a modem line, the reset box that follows the seating
// pulses it with no key.

#include <functional>
#include <optional>
#include <string>

#include "platform/machine/machine.h"
#include "platform/types/modem_status.h"
#include "programs/common/host_options.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"
#include "varnix/app/run.h"

namespace varnix {

// How often the switch is read while nothing is settling, in machine time.
constexpr platform::Nanos start_line_look = 5 * platform::nanos_per_ms;

// Reads the start options for as long as it lives.
class StartSwitch : public RunObserver {
 public:
  // The adapter's status lines now; nullopt once the device cannot tell.
  using StatusSource = std::function<std::optional<platform::ModemStatus>()>;

  // With `ports`, the switch is read on the run's port, once the checks
  // before the link have prepared it (an observer after them); a run that
  // cannot wait for it is refused through `failure`.
  StartSwitch(platform::Machine& machine, const StartOptions& options,
              const HostPorts* ports = nullptr, RunFailure* failure = nullptr)
      : machine_(machine), options_(options), ports_(ports), failure_(failure) {}
  StartSwitch(platform::Machine& machine, StartOptions&& options, const HostPorts* ports = nullptr,
              RunFailure* failure = nullptr) = delete;

  bool wanted() const { return options_.line.has_value(); }
  // Where the switch is read, and whether the console shows the waits (not
  // with -m).
  void use_source(StatusSource source, bool verbose) {
    source_ = std::move(source);
    verbose_ = verbose;
  }

  // The run's hooks: the source from the prepared port, and at the reset
  // box the wait for the board.
  void plan_read(const RunPlan& plan) override;
  void stage_begins(RunStage stage) override;

  // ESC cut the wait for the board short (and the end of the input, on the
  // virtual clock): the reset box is left to take that ending as it takes it
  // from the operator, with no reset made.
  bool cut_short() const { return cut_short_; }
  // A board was seated: it is to be taken out before the run ends.
  bool seated() const { return seated_; }
  // After the run: says so on the console, before the record is written.
  void ask_for_removal();
  // Waits until the board is taken out; false when ESC or a stop signal
  // ended the wait first (or, on the virtual clock, the end of the input).
  bool wait_for_removal();

 private:
  // Until the switch says `seated` and holds still; false on ESC, or on the
  // end of the input where the clock is the machine's own.
  bool wait_until(bool seated);
  void say(const char* text);

  platform::Machine& machine_;
  const StartOptions& options_;
  const HostPorts* ports_;
  RunFailure* failure_;
  StatusSource source_;
  bool verbose_ = true;
  bool seated_ = false;
  bool cut_short_ = false;
};

}  // namespace varnix
