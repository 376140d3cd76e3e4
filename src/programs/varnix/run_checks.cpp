#include "programs/varnix/run_checks.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "programs/common/file_locks.h"
#include "programs/common/vocabulary.h"

namespace varnix {

void RunChecks::plan_read(const RunPlan& plan) {
  check_outputs(plan);
  lock_files(plan);
  prepare_port(plan);
}

// An output that the output rule refuses or that would destroy an input
// ends the run; then the trace starts, and the host's outputs that are
// written in place (a FIFO, a device) are opened.
void RunChecks::check_outputs(const RunPlan& plan) {
  std::string error =
      memory_options_conflict(options_.choices.memory, plan.read_mode, plan.dump_after_write,
                              report_output(options_).standard_output);
  const FailureKind kind = error.empty() ? FailureKind::Output : FailureKind::Option;
  if (error.empty()) error = output_conflict(run_files(options_, plan));
  if (error.empty() && ports_.trace()) ports_.trace()->begin(error);
  if (error.empty()) checked_.outputs.open_in_place(options_, error);
  if (error.empty()) checked_.outputs.hold_run_output(plan, error);
  if (error.empty()) checked_.progress.open(error);
  if (error.empty()) return;
  failure_.host(kind, error);
  platform::process_exit(exit_refused);
}

// Every input file and the loader read once: VARNIX reads those bytes, and a
// file whose hash is not the one it is locked to ends the run here.
void RunChecks::lock_files(const RunPlan& plan) {
  std::string error;
  std::vector<RunFile> files;
  const bool locked = lock_run_files(plan, options_.locks, machine_.files(), files, error);
  checked_.report.files_read(files);
  if (locked) return;
  failure_.host(FailureKind::Input, error);
  platform::process_exit(exit_refused);
}

// A port that cannot work ends the run before the link is opened.
void RunChecks::prepare_port(const RunPlan& plan) {
  std::string error;
  if (ports_.prepare_run_port(plan.port_index, error)) return;
  failure_.host(FailureKind::Host, error);
  platform::process_exit(exit_refused);
}

}  // namespace varnix
