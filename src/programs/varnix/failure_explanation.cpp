#include "programs/varnix/failure_explanation.h"

#include <utility>

#include "platform/console/console.h"
#include "platform/host/host_terminal.h"
#include "platform/platform.h"
#include "programs/common/vocabulary.h"
#include "programs/varnix/line_diagnosis.h"
#include "programs/varnix/run_endings.h"

namespace varnix {

void FailureExplanation::stage_begins(RunStage) { sight_.ports.restart_watch(); }

void FailureExplanation::stage_failed(RunStage stage) {
  for (const std::string& line : explain(stage)) failure_.note(line);
  failure_.kind = stage_kind(stage);
  // The reset box is no failure's message: ESC prints nothing.
  failure_.console_says = stage != RunStage::ResetPrompt;
}

void FailureExplanation::run_over(const RunOutcome& result) {
  const int code = result.exit_code;
  // Stopped from outside, the console's last line is only where the run was.
  if (!stopped_from_outside(code, result.verify) && code == exit_failure && failure_.console_says)
    failure_.message = last_console_line();
  if (code == exit_failure && !failure_.message && !failure_.notes.empty())
    failure_.message = failure_.notes.back();
  if (code == exit_failure && !failure_.kind) failure_.kind = run_kind();
}

// What the host saw when a stage failed, beside the console's own words.
std::vector<std::string> FailureExplanation::explain(RunStage stage) const {
  const platform::Machine& machine = sight_.machine;
  if (stage == RunStage::ResetPrompt) {
    if (machine.input_ran_out()) return {"standard input ended at the reset prompt; taken as ESC"};
    return {};
  }
  const std::optional<RunPlan>& plan = sight_.course.plan();
  if (!plan) return {};
  // The operator stopped it: the line is not to blame.
  if (machine.escape_taken()) return {"stopped with ESC at the keyboard " + sight_.course.where()};
  const int port = sight_.course.port_index();
  const auto line = machine.serial_line_settings(port);
  const LineContext context{
      port,
      plan->one_wire,
      static_cast<std::int32_t>(line ? platform::host_rate_for_divisor(line->divisor) : 0),
      plan->no_bootstrap,
      options_.trace_file.has_value(),
      plan->irq,
      sight_.ports.interrupts_in_stage(port),
      sight_.reset.pulse_made()};
  return diagnose_line(stage, sight_.ports.watch().tally(), context);
}

// What a failed stage says of the failure: the phase under way tells which
// step of it failed, unless the port's device went away.
FailureKind FailureExplanation::stage_kind(RunStage stage) const {
  if (stage == RunStage::ResetPrompt || sight_.machine.escape_taken())
    return FailureKind::OperatorStop;
  if (line_lost()) return FailureKind::LostLine;
  static constexpr std::pair<Phase, FailureKind> kinds[] = {
      {Phase::Upload, FailureKind::UploadRefused},
      {Phase::Erase, FailureKind::EraseFailed},
      {Phase::Write, FailureKind::WriteRefused},
      {Phase::Verify, FailureKind::VerifyMismatch},
  };
  for (const auto& [phase, kind] : kinds) {
    if (sight_.course.phase() == phase_name(phase)) return kind;
  }
  return FailureKind::NoAnswer;
}

// A run that failed on its own with no stage to tell why: where it was says
// it (the port, the input files; before either, the command line: the usage
// text, or no input file named, against a file that is not there).
FailureKind FailureExplanation::run_kind() const {
  if (line_lost()) return FailureKind::LostLine;
  const std::optional<std::string>& phase = sight_.course.phase();
  if (phase == phase_name(Phase::Link)) return FailureKind::Host;
  const std::optional<RunPlan>& plan = sight_.course.plan();
  const bool no_file_named =
      !plan || (plan->inputs.empty() && !plan->missing_input && !plan->read_whole);
  if (!phase && no_file_named) return FailureKind::Option;
  return FailureKind::Input;
}

// The device behind the run's port went away during the run.
bool FailureExplanation::line_lost() const {
  const int port = sight_.course.port_index();
  if (port < 0 || port >= host_port_count) return false;
  const platform::LineBackend* line = sight_.machine.serial_backend(port);
  return line != nullptr && line->lost();
}

// A signal, or a reader of the output that went away, ended the run: said
// on stderr with where the run was, and kept for the record.
bool FailureExplanation::stopped_from_outside(int exit_code,
                                              const std::optional<VerifyResult>& verify) {
  const int signal = platform::HostTerminal::stop_signal();
  const bool broken_pipe = signal == 0 && sight_.machine.console().output_closed();
  if (exit_code == 0 || (signal == 0 && !broken_pipe)) return false;
  const std::optional<std::string>& phase = sight_.course.phase();
  const std::string where =
      phase == phase_name(Phase::Verify) ? check_words(verify) : sight_.course.where();
  if (broken_pipe) {
    failure_.ended_by = {"broken-pipe", "SIGPIPE", phase};
    failure_.host(FailureKind::Signal,
                  "ended by a broken pipe (nobody reads the output any more) " + where);
  } else {
    failure_.ended_by = {"signal", signal_abbreviation(signal), phase};
    failure_.host(FailureKind::Signal, "ended by " + failure_.ended_by->signal + " " + where);
  }
  failure_.phase = phase;
  return true;
}

// Which check a stop came in, and how far it had got.
std::string FailureExplanation::check_words(const std::optional<VerifyResult>& verify) const {
  std::string words = "during the check after the write";
  if (options_.choices.memory.compare) {
    words = "during the compare";
  } else if (!sight_.course.wrote()) {
    words = "during the compare before the write";  // --skip-same
  }
  if (verify) {
    words += " (" + std::to_string(verify->checked) + " bytes compared, " +
             std::to_string(verify->differences) + " differing)";
  }
  return words;
}

// The last line that the console shows at or above its cursor.
std::optional<std::string> FailureExplanation::last_console_line() const {
  platform::Machine& machine = sight_.machine;
  for (int row = machine.console().row(); row >= 1; --row) {
    std::string text = machine.screen_row(row);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace varnix
