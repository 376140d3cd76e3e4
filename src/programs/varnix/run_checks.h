#pragma once
// What the host checks once the command line is read and before the link,
// so that no operator resets a board for a run that cannot work: every
// output the run writes (and what it would destroy), every input file
// against its lock, and the run's port. A check that fails ends the run
// with the reason (exit 2). Once the outputs pass, the trace starts and the
// outputs that are written in place are opened.

#include "platform/machine/machine.h"
#include "programs/common/host_options.h"
#include "programs/varnix/host_outputs.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"
#include "programs/varnix/run_progress.h"
#include "programs/varnix/run_report.h"

namespace varnix {

// What the checks open and hand on.
struct CheckedOutputs {
  HostOutputs& outputs;
  RunProgress& progress;
  RunReport& report;  // takes the files as read
};

class RunChecks : public RunObserver {
 public:
  RunChecks(const HostOptions& options, platform::Machine& machine, HostPorts& ports,
            CheckedOutputs checked, RunFailure& failure)
      : options_(options), machine_(machine), ports_(ports), checked_(checked), failure_(failure) {}

  void plan_read(const RunPlan& plan) override;

 private:
  void check_outputs(const RunPlan& plan);
  void lock_files(const RunPlan& plan);
  void prepare_port(const RunPlan& plan);

  const HostOptions& options_;
  platform::Machine& machine_;
  HostPorts& ports_;
  CheckedOutputs checked_;
  RunFailure& failure_;
};

}  // namespace varnix
