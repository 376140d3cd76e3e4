#pragma once
// --progress as one of the run's observers: a line as each step begins and
// as its bar moves, timed by the machine's clock while the run follows it,
// and the last line once everything else of the run is written.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/machine/machine.h"
#include "programs/common/host_options.h"
#include "programs/varnix/progress_output.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"

namespace varnix {

class RunProgress : public RunObserver {
 public:
  explicit RunProgress(const HostOptions& options);

  // The machine whose clock times the lines; nullptr once it is gone.
  void follow(const platform::Machine* machine) { machine_ = machine; }
  // Opens the output before the run (true without --progress); false with
  // the reason in `error`.
  bool open(std::string& error);
  // A line could not be written (said on stderr).
  bool failed() const { return output_ && output_->failed(); }

  void phase_begins(RunPhase phase) override;
  void step(platform::ProgressStep step, std::int64_t done, std::int64_t total) override;
  // The machine's clock stops: the time of the last line.
  void run_over(const RunOutcome& outcome) override;

  // The last line, on every ending where the output itself may be written:
  // refused runs (2) too, unless the refusal touches it. The exit code to
  // end with: a run that went right fails when its lines were not written.
  int end(int exit_code, const RunFailure& failure, const std::optional<RunPlan>& plan);

 private:
  const HostOptions& options_;
  std::optional<ProgressOutput> output_;
  const platform::Machine* machine_ = nullptr;
};

}  // namespace varnix
