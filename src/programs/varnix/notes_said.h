#pragma once
// What the run takes otherwise than it was given, said on stderr as soon as
// it is known: host options that the run does not follow, what VARNIX's
// command line and input readers took otherwise than written. In strict
// mode the run ends there, before anything is touched.

#include <vector>

#include "programs/common/host_options.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"
#include "programs/varnix/stderr_log.h"

namespace varnix {

class NotesSaid : public RunObserver {
 public:
  NotesSaid(const HostOptions& options, StderrLog& log, RunFailure& failure)
      : options_(options), log_(log), failure_(failure) {}

  // Host options that this run does not follow; in strict mode the run
  // ends here, before the link.
  void plan_read(const RunPlan& plan) override;
  // In strict mode the run ends here, before the banner.
  void command_line_read(const RunNotes& notes) override;
  // In strict mode the run fails before the reset box.
  bool input_read(const RunNotes& notes) override;
  // The notes of a run that ended before they were told (-h, a missing file).
  void run_over(const RunOutcome& outcome) override;

 private:
  void say(const std::vector<RunNote>& notes);

  const HostOptions& options_;
  StderrLog& log_;
  RunFailure& failure_;
  bool command_line_said_ = false;
  bool input_said_ = false;
};

}  // namespace varnix
