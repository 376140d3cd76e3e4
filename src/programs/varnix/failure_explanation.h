#pragma once
// The failure's explanation: what the host can say of a failed run beyond
// the console's words. When a stage fails, what the wire showed while it
// ran (line_diagnosis) and what sort of failure it was; once the run is
// over, a stop from outside (a signal, a reader that went away) with where
// the run was, the failure's words as printed, and its sort for a run that
// failed with no stage to tell why.

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "programs/common/host_options.h"
#include "programs/varnix/board_reset.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/run_course.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"

namespace varnix {

// What the explanation looks at.
struct FailureSight {
  platform::Machine& machine;
  HostPorts& ports;         // what each port's device gave back, stage by stage
  const BoardReset& reset;  // the pulse made at the reset box
  const RunCourse& course;  // where the run was
};

class FailureExplanation : public RunObserver {
 public:
  FailureExplanation(const HostOptions& options, FailureSight sight, RunFailure& failure)
      : options_(options), sight_(sight), failure_(failure) {}

  // The watch of the line starts again with each stage.
  void stage_begins(RunStage stage) override;
  void stage_failed(RunStage stage) override;
  void run_over(const RunOutcome& outcome) override;

 private:
  std::vector<std::string> explain(RunStage stage) const;
  FailureKind stage_kind(RunStage stage) const;
  FailureKind run_kind() const;
  bool line_lost() const;
  bool stopped_from_outside(int exit_code, const std::optional<VerifyResult>& verify);
  std::string check_words(const std::optional<VerifyResult>& verify) const;
  std::optional<std::string> last_console_line() const;

  const HostOptions& options_;
  FailureSight sight_;
  RunFailure& failure_;
};

}  // namespace varnix
