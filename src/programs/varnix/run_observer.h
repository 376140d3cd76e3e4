#pragma once
// The run's observers: each follows one run through the hooks that the run
// sequence gives its host (RunHost) and through the machine's progress
// steps, and does one job with what it sees: the board's reset, the record,
// the progress lines, the failure's explanation. A hook that an observer
// does not take does nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/types/progress_step.h"
#include "varnix/app/run.h"

namespace varnix {

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // The command line is read, before the tick hook and the link. An
  // observer that finds the run cannot work ends it here (process_exit).
  virtual void plan_read(const RunPlan& /*plan*/) {}
  // What the command line took otherwise than written, before the banner;
  // may end the run here (process_exit).
  virtual void command_line_read(const RunNotes& /*notes*/) {}
  virtual void link_opened(int /*port_index*/) {}
  // Before each input file is read into the image (nullptr until a file
  // made it); false fails the run before the reset box.
  virtual bool input_begins(std::size_t /*index*/, const std::uint8_t* /*image*/) { return true; }
  // The input files are in the image; false fails the run before the reset box.
  virtual bool input_read(const RunNotes& /*notes*/) { return true; }
  virtual void stage_begins(RunStage /*stage*/) {}
  virtual void phase_begins(RunPhase /*phase*/) {}
  // A mark of the progress bar of the bootstrap or of the operation.
  virtual void step(platform::ProgressStep /*step*/, std::int64_t /*done*/,
                    std::int64_t /*total*/) {}
  // The write's image as it begins (see RunHost::write_begins).
  virtual void write_begins(const std::uint8_t* /*image*/) {}
  // The stage failed; its console words are out already.
  virtual void stage_failed(RunStage /*stage*/) {}
  // The run sequence has returned; the machine is still there.
  virtual void run_over(const RunOutcome& /*outcome*/) {}
};

// The observers of one run, each hook handed to them in the order they were
// added: an observer that reads what an earlier one keeps comes after it.
class RunObservers {
 public:
  void add(RunObserver& observer) { observers_.push_back(&observer); }
  // The hooks for run_varnix; `machine` tells the progress steps. Both this
  // and the machine outlive the run.
  RunHost host(platform::Machine& machine);
  void run_over(const RunOutcome& outcome);

 private:
  std::vector<RunObserver*> observers_;
};

}  // namespace varnix
