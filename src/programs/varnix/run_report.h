#pragma once
// --report: the run's record, kept as the run goes and written once the
// machine is gone (so that a record on standard output comes after all
// that the console printed there). The phases are timed by the machine's
// clock while the run follows it; what the host saw of the run (its
// files, the serial number, the port, the failure) is added at the end.

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "programs/common/file_locks.h"
#include "programs/common/host_options.h"
#include "programs/varnix/host_outputs.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/run_course.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"
#include "programs/varnix/run_record.h"
#include "programs/varnix/stderr_log.h"

namespace varnix {

// What the record tells beside the run itself: the program's version and
// the arguments as given, without the program's name.
struct ReportStamp {
  std::string version;
  std::vector<std::string> argv;
};

class RunReport : public RunObserver {
 public:
  RunReport(const HostOptions& options, const RunCourse& course, const RunFailure& failure,
            StderrLog& log, HostOutputs& outputs, ReportStamp stamp);

  // The run's machine and ports, from when they are made until the run is
  // over (run_over) or has ended without its sequence (stop).
  void follow(platform::Machine& machine, const HostPorts& ports);
  void stop();

  void phase_begins(RunPhase phase) override;
  void step(platform::ProgressStep step, std::int64_t done, std::int64_t total) override;
  void write_begins(const std::uint8_t* image) override;
  void stage_failed(RunStage stage) override;
  // What the run handed back and what the machine and the ports saw.
  void run_over(const RunOutcome& outcome) override;

  // The input files and the loader, as they were read before the link.
  void files_read(const std::vector<RunFile>& files) { files_ = files; }
  // The serial number's own file among the inputs (no file of the user's),
  // and the number it got.
  void serial_input(const std::string& name) { serial_input_ = name; }
  void serial_number(const std::optional<std::string>& text) { serial_ = text; }

  // Writes the record, when one was asked for; false when it could not be
  // written (said on stderr). A record that would destroy a file the run
  // reads is not written, whenever the run ended.
  bool write(int exit_code);

 private:
  std::optional<RunPlan> record_plan() const;
  void fill(RunRecord& record) const;

  const HostOptions& options_;
  const RunCourse& course_;
  const RunFailure& failure_;
  StderrLog& log_;
  HostOutputs& outputs_;
  ReportStamp stamp_;
  std::optional<RunRecorder> recorder_;
  platform::Machine* machine_ = nullptr;
  const HostPorts* ports_ = nullptr;
  std::vector<RunFile> files_;
  std::optional<std::string> serial_input_;
  std::optional<std::string> serial_;
  std::optional<VerifyResult> verify_;
  std::optional<std::uint32_t> bytes_;
  std::optional<std::string> port_;
  std::optional<std::string> device_;
  std::vector<std::string> console_lines_;
};

}  // namespace varnix
