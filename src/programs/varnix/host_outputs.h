#pragma once
// The files the host writes for a run beside VARNIX's own (the speaker log,
// the simulated FLASH, the run record), and the list of every file the run
// reads and writes for the check made before anything is written.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/output_file.h"
#include "programs/common/host_options.h"
#include "programs/varnix/output_check.h"
#include "programs/varnix/progress_output.h"
#include "varnix/app/run.h"

namespace varnix {

// What the run reads and what it writes: the files of VARNIX's command line
// once it was read (`plan`), and the host's own outputs.
RunFiles run_files(const HostOptions& options, const std::optional<RunPlan>& plan);

// Where --progress goes, as the output rule names it.
platform::OutputName progress_output_name(const ProgressTarget& target);

// Where --report goes: "-" is standard output.
platform::OutputName report_output(const HostOptions& options);

// "" when the record may be written; otherwise why not (as output_conflict).
std::string record_conflict(const HostOptions& options, const std::optional<RunPlan>& plan);

// "" when the progress lines may be written, whichever way the run ended;
// otherwise why not (as output_conflict).
std::string progress_conflict(const HostOptions& options, const std::optional<RunPlan>& plan);

// The host's own outputs, each written once, at the end of the run. Those
// written where they are (a FIFO, a device, standard output) are opened
// before the run, so that a FIFO that nobody reads fails before anyone
// resets the board, and nothing has to wait for a reader at the end.
class HostOutputs {
 public:
  // false with the reason in `error` when one of them cannot be opened.
  bool open_in_place(const HostOptions& options, std::string& error);
  // VARNIX's own output (the read-back, the dump), when it is written where
  // it is: opened now, so that a FIFO that nobody reads fails before the
  // reset box as the others do, and held open to the end, so that its reader
  // sees the end only after VARNIX's own bytes. false with the reason.
  bool hold_run_output(const RunPlan& plan, std::string& error);
  // Each false with the reason in `error`.
  bool write_speaker_log(const HostOptions& options, std::string_view text, std::string& error);
  bool write_sim_flash(const HostOptions& options, std::string_view bytes, std::string& error);
  // `line` and a newline, in one write.
  bool write_record(const HostOptions& options, std::string_view line, std::string& error);

 private:
  enum Which { speaker_log, sim_flash, record, count };
  static std::optional<platform::OutputName> name(const HostOptions& options, Which which);
  platform::OutputWriter* writer(const HostOptions& options, Which which);
  bool write(const HostOptions& options, Which which, std::string_view bytes, std::string& error);

  std::unique_ptr<platform::OutputWriter> writers_[count];
  std::unique_ptr<platform::OutputWriter> held_;  // hold_run_output's
};

}  // namespace varnix
