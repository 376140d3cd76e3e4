// Entry point: the host's options, the virtual PC with its serial wiring, and
// the run sequence on it. Everything the run changed on the host (terminal,
// serial device) is put back by destructors, whichever way the run ends.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/charset.h"
#include "platform/console/console.h"
#include "platform/host/dos_files.h"
#include "platform/host/host_name.h"
#include "platform/host/host_terminal.h"
#include "platform/host/port_list.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "programs/common/file_locks.h"
#include "programs/common/host_options.h"
#include "programs/common/station_profile.h"
#include "programs/common/vocabulary.h"
#include "programs/varnix/board_reset.h"
#include "programs/varnix/host_outputs.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/line_diagnosis.h"
#include "programs/varnix/note_words.h"
#include "programs/varnix/output_check.h"
#include "programs/varnix/progress_output.h"
#include "programs/varnix/record_json.h"
#include "programs/varnix/run_endings.h"
#include "programs/varnix/run_record.h"
#include "programs/varnix/serial_input.h"
#include "programs/varnix/stderr_log.h"
#include "programs/varnix/usb_identity.h"
#include "varnix/app/run.h"
#include "varnix_version.h"

namespace {

namespace pf = varnix::platform;

using varnix::exit_failure;
using varnix::exit_refused;
using varnix::FailureKind;

std::string speaker_log_text(const pf::Machine& machine) {
  std::ostringstream out;
  for (const pf::ToneEvent& event : machine.speaker_log()) {
    out << event.time / 1000;
    if (event.hz != 0) {
      out << " on " << event.hz << '\n';
    } else {
      out << " off\n";
    }
  }
  return out.str();
}

std::string flash_bytes(const board::SimBoard& sim) {
  return {reinterpret_cast<const char*>(sim.flash().data()), sim.flash().size()};
}

varnix::RunOutcome run_on_machine(pf::Machine& machine, const varnix::HostOptions& options,
                                  varnix::RunHost host, const std::string& serial_argument) {
  pf::MachineBinding binding(machine);
  varnix::RunRequest request;
  request.args = options.varnix_args;
  // After every other input, so that the image shows what lies under it.
  if (!serial_argument.empty()) request.args.push_back(serial_argument);
  request.choices = options.choices;
  request.host = std::move(host);
  return varnix::run_varnix(request);
}

// What the run record takes from the host's side of the run.
struct RunWitness {
  std::optional<varnix::RunRecorder> recorder;
  std::optional<std::string> failure;  // the failure as printed, on the console or on stderr
  std::vector<std::string> notes;      // the host's words on stderr about a failed stage
  bool console_says = true;            // the console's last line tells the failure
  std::optional<std::string> port;
  std::optional<std::string> device;
  int port_index = -1;  // the port the run opened, once it did
  std::optional<varnix::RunPlan> plan;
  varnix::HostOutputs outputs;     // the speaker log, the simulated FLASH, the record
  varnix::StderrLog log;           // every line said on stderr, in order
  bool command_line_said = false;  // its notes are out on stderr
  bool input_said = false;
  std::optional<std::string> phase;  // the phase under way
  bool wrote = false;                // the write's own phase began
  std::optional<varnix::RunRecord::Ending> ended_by;
  std::optional<std::string> failed_phase;     // one the run's own phases do not tell
  std::vector<std::string> console_lines;      // everything the console printed
  std::optional<varnix::VerifyResult> verify;  // the check after the write
  std::optional<varnix::ProgressOutput> progress;
  std::vector<varnix::RunFile> files;       // the input files and the loader, as read
  bool write_began = false;                 // the board may hold what the run wrote
  std::optional<std::string> serial;        // the serial number the image got
  std::optional<std::string> serial_input;  // its file's name among the inputs
  std::optional<FailureKind> kind;          // why the run failed, once it did
  std::optional<std::uint32_t> bytes;       // read or written, as the run told them
  std::vector<std::string> argv;            // the arguments as given
};

// A failure of the host's own, said on stderr and kept for the record.
void host_failure(RunWitness& witness, FailureKind kind, const std::string& message) {
  witness.log.say(message);
  witness.failure = message;
  witness.kind = kind;
}

// Before anything is written: an output that the output rule refuses or
// that would destroy an input ends the run; then the trace starts, and the
// host's outputs that are written in place (a FIFO, a device) are opened.
void check_outputs(const varnix::HostOptions& options, const varnix::RunPlan& plan,
                   varnix::HostPorts& ports, RunWitness& witness) {
  std::string error =
      varnix::memory_options_conflict(options.choices.memory, plan.read_mode, plan.dump_after_write,
                                      varnix::report_output(options).standard_output);
  const FailureKind kind = error.empty() ? FailureKind::Output : FailureKind::Option;
  if (error.empty()) error = varnix::output_conflict(varnix::run_files(options, plan));
  if (error.empty() && ports.trace()) ports.trace()->begin(error);
  if (error.empty()) witness.outputs.open_in_place(options, error);
  if (error.empty()) witness.outputs.hold_run_output(plan, error);
  if (error.empty() && witness.progress) witness.progress->open(error);
  if (error.empty()) return;
  host_failure(witness, kind, error);
  pf::process_exit(exit_refused);
}

// Every input file and the loader read once: VARNIX reads those bytes, and a
// file whose hash is not the one it is locked to ends the run here.
void lock_run_files(const varnix::HostOptions& options, const varnix::RunPlan& plan,
                    pf::Machine& machine, RunWitness& witness) {
  std::string error;
  if (varnix::lock_run_files(plan, options.locks, machine.files(), witness.files, error)) return;
  host_failure(witness, FailureKind::Input, error);
  pf::process_exit(exit_refused);
}

// The files as the record names them.
std::vector<varnix::RunRecord::File> record_files(const std::vector<varnix::RunFile>& files) {
  std::vector<varnix::RunRecord::File> named;
  for (const varnix::RunFile& file : files) {
    const pf::LockedFile& locked = file.locked;
    named.push_back({locked.name, locked.size(), locked.path.string(), locked.sha256,
                     file.loader ? "loader" : "input"});
  }
  return named;
}

// Host options that this run does not follow, said on stderr; in strict
// mode the run ends here, before the link.
void host_options_noted(const varnix::HostOptions& options, const varnix::RunPlan& plan,
                        RunWitness& witness) {
  const std::vector<std::string> dropped = varnix::dropped_host_options(options, plan);
  for (const std::string& line : dropped) witness.log.say(line);
  if (!options.strict || dropped.empty()) return;
  host_failure(witness, FailureKind::Option, varnix::strict_host_options_words());
  pf::process_exit(exit_refused);
}

// A port that cannot work ends the run before the link is opened, so no
// operator resets a board that VARNIX cannot reach.
void prepare_run_port(const varnix::RunPlan& plan, varnix::HostPorts& ports, RunWitness& witness) {
  std::string error;
  if (ports.prepare_run_port(plan.port_index, error)) return;
  host_failure(witness, FailureKind::Host, error);
  pf::process_exit(exit_refused);
}

// The device behind the run's port went away during the run.
bool line_lost(const RunWitness& witness, pf::Machine& machine) {
  if (witness.port_index < 0 || witness.port_index >= varnix::host_port_count) return false;
  const pf::LineBackend* line = machine.serial_backend(witness.port_index);
  return line != nullptr && line->lost();
}

// The serial number's file is the last input: once the inputs before it
// are in the image, the number is taken and VARNIX reads its bytes, or the
// run ends before the reset box with the reason. The file read before the
// link held no number yet: the record tells the number, not that file.
bool place_serial(varnix::SerialInput& serial, std::size_t index, const std::uint8_t* image,
                  pf::Machine& machine, RunWitness& witness) {
  if (!witness.plan || index + 1 != witness.plan->inputs.size()) return true;
  std::string error;
  bool host_fault = false;
  if (!serial.place(image, error, host_fault)) {
    host_failure(witness, host_fault ? FailureKind::Host : FailureKind::Input, error);
    pf::process_exit(exit_refused);
  }
  witness.serial = serial.text();
  machine.files().hold(serial.file(),
                       std::make_shared<const std::vector<std::uint8_t>>(serial.bytes()));
  return true;
}

// The plan as the record tells it: the serial number's file is no file of
// the user's.
std::optional<varnix::RunPlan> record_plan(const RunWitness& witness) {
  std::optional<varnix::RunPlan> plan = witness.plan;
  if (plan && witness.serial_input) std::erase(plan->inputs, *witness.serial_input);
  return plan;
}

// A read-back gives no board a number.
void check_serial_plan(const varnix::RunPlan& plan, RunWitness& witness) {
  if (!plan.inputs.empty()) witness.serial_input = plan.inputs.back();
  if (!plan.read_mode) return;
  host_failure(witness, FailureKind::Option,
               "--serial: a read-back writes nothing, so no number can be given");
  pf::process_exit(exit_refused);
}

// The last line that the console shows at or above its cursor.
std::optional<std::string> last_console_line(pf::Machine& machine) {
  for (int row = machine.console().row(); row >= 1; --row) {
    std::string text = machine.screen_row(row);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

void witness_port(RunWitness& witness, const varnix::HostPorts& ports) {
  const int index = witness.port_index;
  if (index < 0 || index >= varnix::host_port_count) return;
  witness.port = "COM" + std::to_string(index + 1);
  const varnix::PortSpec& spec = ports.port_spec(index);
  switch (spec.mapping) {
    case varnix::PortMapping::Sim:
      witness.device = "sim";
      break;
    case varnix::PortMapping::Device:
    case varnix::PortMapping::Legacy:
      witness.device = spec.device;
      break;
    case varnix::PortMapping::None:
      break;
  }
}

void say_notes(const std::vector<varnix::RunNote>& notes, RunWitness& witness) {
  for (const varnix::RunNote& note : notes) witness.log.say(varnix::note_words(note));
}

// What VARNIX's command line did not take as written, said on stderr; in
// strict mode the run ends here, before the banner.
void command_line_noted(const varnix::HostOptions& options, const varnix::RunNotes& notes,
                        RunWitness& witness) {
  witness.command_line_said = true;
  say_notes(notes.command_line, witness);
  if (!options.strict || notes.command_line.empty()) return;
  host_failure(witness, FailureKind::Option, varnix::strict_command_line_words());
  pf::process_exit(exit_refused);
}

// What the write could not program as the input files give it; in strict
// mode the run fails before the reset box.
bool input_noted(const varnix::HostOptions& options, const varnix::RunNotes& notes,
                 RunWitness& witness) {
  witness.input_said = true;
  say_notes(notes.input, witness);
  if (!options.strict || notes.input.empty()) return true;
  host_failure(witness, FailureKind::Input, varnix::strict_input_words());
  witness.console_says = false;
  return false;
}

// What the run handed back: the check's result, and the notes of a run that
// ended before the host was told of them (-h, a missing file).
void take_outcome(const varnix::RunOutcome& outcome, RunWitness& witness) {
  witness.verify = outcome.verify;
  witness.bytes = outcome.bytes;
  if (!witness.command_line_said) say_notes(outcome.notes.command_line, witness);
  if (!witness.input_said) say_notes(outcome.notes.input, witness);
}

// Which check a stop came in, and how far it had got.
std::string check_words(const varnix::HostOptions& options, const RunWitness& witness) {
  std::string words = "during the check after the write";
  if (options.choices.memory.compare) {
    words = "during the compare";
  } else if (!witness.wrote) {
    words = "during the compare before the write";  // --skip-same
  }
  if (witness.verify) {
    words += " (" + std::to_string(witness.verify->checked) + " bytes compared, " +
             std::to_string(witness.verify->differences) + " differing)";
  }
  return words;
}

// A signal, or a reader of the output that went away, ended the run: said
// on stderr with where the run was, and kept for the record.
bool stopped_from_outside(pf::Machine& machine, const varnix::HostOptions& options, int code,
                          RunWitness& witness) {
  const int signal = pf::HostTerminal::stop_signal();
  const bool broken_pipe = signal == 0 && machine.console().output_closed();
  if (code == 0 || (signal == 0 && !broken_pipe)) return false;
  const bool read_mode = witness.plan && witness.plan->read_mode;
  const std::string where = witness.phase == varnix::phase_name(varnix::Phase::Verify)
                                ? check_words(options, witness)
                                : varnix::phase_words(witness.phase, read_mode);
  if (broken_pipe) {
    witness.ended_by = {"broken-pipe", "SIGPIPE", witness.phase};
    host_failure(witness, FailureKind::Signal,
                 "ended by a broken pipe (nobody reads the output any more) " + where);
  } else {
    witness.ended_by = {"signal", varnix::signal_abbreviation(signal), witness.phase};
    host_failure(witness, FailureKind::Signal,
                 "ended by " + witness.ended_by->signal + " " + where);
  }
  witness.failed_phase = witness.phase;
  return true;
}

// An output after the run failed a run that went right: its reason is the
// last line said.
void output_failure(RunWitness& witness) {
  witness.failed_phase = "output";
  witness.kind = FailureKind::Output;
  const std::vector<std::string>& said = witness.log.lines();
  if (!said.empty()) witness.failure = said.back();
}

// The record's fields that come from the host's side and the run's outcome.
void fill_record(varnix::RunRecord& record, const varnix::HostOptions& options,
                 RunWitness& witness) {
  record.host = pf::host_name();
  record.station = options.station;
  record.unit = options.unit;
  record.operator_name = options.operator_name;
  record.product = options.product;
  record.work_order = options.work_order;
  record.serial = witness.serial;
  record.operator_name = options.operator_name;
  record.product = options.product;
  record.work_order = options.work_order;
  if (witness.device && *witness.device != "sim")
    record.usb = varnix::usb_identity(*witness.device, pf::list_serial_ports());
  record.verify_requested = options.choices.verify;
  record.verify = witness.verify;
  record.console_errors = varnix::console_error_lines(witness.console_lines);
  record.stderr_lines = witness.log.lines();
  record.ended_by = witness.ended_by;
  if (witness.failed_phase && (record.exit_code != 0)) record.failed_phase = witness.failed_phase;
}

// false when the record was asked for and could not be written (said on
// stderr). A record that would destroy a file the run reads is not written,
// whenever the run ended.
bool write_run_record(const varnix::HostOptions& options, RunWitness& witness, int code) {
  if (!options.report_file) return true;
  if (const std::string refused = varnix::record_conflict(options, witness.plan);
      !refused.empty()) {
    if (witness.failure != refused) witness.log.say(refused);
    return false;
  }
  if (!witness.recorder) witness.recorder.emplace([] { return pf::Nanos{0}; });
  witness.recorder->finish(code, record_plan(witness), record_files(witness.files), witness.bytes);
  varnix::RunRecord& record = witness.recorder->record();
  record.version = std::string(varnix_build::version_text);
  record.port = witness.port;
  record.device = witness.device;
  // A compare writes nothing: it is no write in the record.
  if (options.choices.memory.compare && record.operation == "write") record.operation = "compare";
  if (code != 0) {
    record.message = witness.failure;
    record.failure_kind = witness.kind.value_or(FailureKind::Host);
  }
  record.host_notes = witness.notes;
  record.argv = witness.argv;
  fill_record(record, options, witness);
  std::string error;
  if (witness.outputs.write_record(options, varnix::run_record_json(record), error)) return true;
  witness.log.say(error);
  return false;
}

// Where the run was, in the words of a stop.
std::string stop_words(const RunWitness& witness) {
  return varnix::phase_words(witness.phase, witness.plan && witness.plan->read_mode);
}

// What a failed stage says of the failure: the phase under way tells which
// step of it failed, unless the port's device went away.
FailureKind stage_failure_kind(varnix::RunStage stage, const RunWitness& witness,
                               pf::Machine& machine) {
  if (stage == varnix::RunStage::ResetPrompt || machine.escape_taken())
    return FailureKind::OperatorStop;
  if (line_lost(witness, machine)) return FailureKind::LostLine;
  static constexpr std::pair<varnix::Phase, FailureKind> kinds[] = {
      {varnix::Phase::Upload, FailureKind::UploadRefused},
      {varnix::Phase::Erase, FailureKind::EraseFailed},
      {varnix::Phase::Write, FailureKind::WriteRefused},
      {varnix::Phase::Verify, FailureKind::VerifyMismatch},
  };
  for (const auto& [phase, kind] : kinds) {
    if (witness.phase == varnix::phase_name(phase)) return kind;
  }
  return FailureKind::NoAnswer;
}

// A run that failed on its own with no stage to tell why: where it was says
// it (the port, the input files; before either, the command line: the usage
// text, or no input file named, against a file that is not there).
FailureKind run_failure_kind(const RunWitness& witness, pf::Machine& machine) {
  if (line_lost(witness, machine)) return FailureKind::LostLine;
  if (witness.phase == varnix::phase_name(varnix::Phase::Link)) return FailureKind::Host;
  const bool no_file_named =
      !witness.plan ||
      (witness.plan->inputs.empty() && !witness.plan->missing_input && !witness.plan->read_whole);
  if (!witness.phase && no_file_named) return FailureKind::Option;
  return FailureKind::Input;
}

// What the host saw when a stage failed, beside the console's own words.
std::vector<std::string> explain_failure(varnix::RunStage stage, const pf::Machine& machine,
                                         const varnix::HostPorts& ports,
                                         const varnix::HostOptions& options,
                                         const RunWitness& witness,
                                         const varnix::BoardReset& reset) {
  if (stage == varnix::RunStage::ResetPrompt) {
    if (machine.input_ran_out()) return {"standard input ended at the reset prompt; taken as ESC"};
    return {};
  }
  if (!witness.plan) return {};
  // The operator stopped it: the line is not to blame.
  if (machine.escape_taken()) return {"stopped with ESC at the keyboard " + stop_words(witness)};
  const auto line = machine.serial_line_settings(witness.port_index);
  const varnix::LineContext context{
      witness.port_index,
      witness.plan->one_wire,
      static_cast<std::int32_t>(line ? pf::host_rate_for_divisor(line->divisor) : 0),
      witness.plan->no_bootstrap,
      options.trace_file.has_value(),
      witness.plan->irq,
      ports.interrupts_in_stage(witness.port_index),
      reset.pulse_made()};
  return varnix::diagnose_line(stage, ports.watch().tally(), context);
}

int run(const varnix::HostOptions& options, RunWitness& witness) {
  pf::HostTerminal::install_signal_handlers();
  pf::MachineConfig config;
  config.clock = options.clock;
  config.charset = options.charset.value_or(pf::locale_charset());
  config.host_io = true;
  config.console_to_stderr = options.choices.memory.read_to_standard_output();
  pf::Machine machine(config);
  witness.log.follow(&machine);
  // What the machine said stays in the log when it goes, whichever way run() ends.
  struct Unfollow {
    varnix::StderrLog& log;
    ~Unfollow() { log.follow(nullptr); }
  } unfollow{witness.log};
  if (options.report_file) witness.recorder.emplace([&machine] { return machine.now(); });
  varnix::HostPorts ports(machine, options);
  std::string error;
  if (!ports.attach(error)) {
    host_failure(witness, FailureKind::Host, error);
    if (witness.recorder) witness.recorder->stop();  // the record follows, without the machine
    return exit_refused;
  }
  std::optional<varnix::SerialInput> serial;
  std::string serial_argument;
  if (options.serial.spec) {
    serial.emplace(options.serial, options.unit);
    if (!serial->prepare(serial_argument, error)) {
      host_failure(witness, FailureKind::Host, error);
      if (witness.recorder) witness.recorder->stop();
      return exit_refused;
    }
  }
  varnix::BoardReset reset(machine, options.reset);
  std::optional<varnix::ProgressOutput>& progress = witness.progress;
  // The phase under way, for the record and for a stop's words.
  const auto enter_phase = [&witness](varnix::Phase phase) {
    witness.phase = std::string(varnix::phase_name(phase));
    if (phase == varnix::Phase::Write) witness.wrote = true;
    if (witness.recorder) witness.recorder->phase_begins(phase);
  };
  if (options.progress)
    progress.emplace(*options.progress, varnix::progress_output_name(*options.progress));
  // The read-back's bar fills against the image's count; its lines count
  // against the bytes that the read asks for.
  const std::int64_t read_total = options.choices.memory.read_length();
  machine.on_progress([&](pf::ProgressStep step, std::int64_t done, std::int64_t total) {
    enter_phase(varnix::phase_of(step));
    if (step == pf::ProgressStep::Read) total = read_total;
    if (progress) progress->step(step, done, total, machine.now());
  });
  varnix::RunHost host;
  host.before_link = [&](const varnix::RunPlan& plan) {
    witness.plan = plan;
    witness.port_index = plan.port_index;
    if (serial) check_serial_plan(plan, witness);
    host_options_noted(options, plan, witness);
    check_outputs(options, plan, ports, witness);
    lock_run_files(options, plan, machine, witness);
    prepare_run_port(plan, ports, witness);
    reset.use_line(ports.run_reset_line(), ports.trace());
  };
  host.link_opened = [&witness](int port_index) { witness.port_index = port_index; };
  host.write_begins = [&witness](const std::uint8_t* image) {
    witness.write_began = true;
    if (witness.recorder) witness.recorder->take_image(image);
  };
  if (serial) {
    host.input_begins = [&](std::size_t index, const std::uint8_t* image) {
      return place_serial(*serial, index, image, machine, witness);
    };
  }
  host.stage_begins = [&ports, &reset](varnix::RunStage stage) {
    ports.restart_watch();
    reset.stage_begins(stage);
  };
  host.command_line_read = [&](const varnix::RunNotes& notes) {
    command_line_noted(options, notes, witness);
  };
  host.input_read = [&](const varnix::RunNotes& notes) {
    return input_noted(options, notes, witness);
  };
  host.phase_begins = [&](varnix::RunPhase phase) {
    if (const std::optional<varnix::Phase> named = varnix::phase_of(phase)) enter_phase(*named);
    reset.phase_begins(phase);
    if (progress) progress->phase(phase, machine.now());
  };
  host.stage_failed = [&](varnix::RunStage stage) {
    reset.stage_failed(stage);
    for (const std::string& line :
         explain_failure(stage, machine, ports, options, witness, reset)) {
      witness.log.say(line);
      witness.notes.push_back(line);
    }
    if (witness.recorder) witness.recorder->stage_failed(stage);
    witness.kind = stage_failure_kind(stage, witness, machine);
    // The reset box is no failure's message: ESC prints nothing.
    witness.console_says = stage != varnix::RunStage::ResetPrompt;
  };
  const varnix::RunOutcome outcome =
      run_on_machine(machine, options, std::move(host), serial_argument);
  int code = outcome.exit_code;
  if (serial && !serial->settle(code == 0, witness.write_began, error)) witness.log.say(error);
  if (outcome.plan) {
    witness.plan = outcome.plan;
    witness.port_index = outcome.plan->port_index;
  }
  if (witness.recorder) witness.recorder->stop();  // the machine's clock ends with run()
  if (progress) progress->stop(machine.now());
  take_outcome(outcome, witness);
  // Stopped from outside, the console's last line is only where the run was.
  if (!stopped_from_outside(machine, options, code, witness) && code == 1 && witness.console_says)
    witness.failure = last_console_line(machine);
  if (code == 1 && !witness.failure && !witness.notes.empty())
    witness.failure = witness.notes.back();
  if (code == exit_failure && !witness.kind) witness.kind = run_failure_kind(witness, machine);
  witness_port(witness, ports);
  // An output that was not written fails a run that went right; a run that
  // was refused (2) says so still, and writes nothing more.
  const auto output_failed = [&] {
    if (code != 0) return;
    code = exit_failure;
    output_failure(witness);
  };
  if (options.speaker_log && code != exit_refused &&
      !witness.outputs.write_speaker_log(options, speaker_log_text(machine), error)) {
    witness.log.say(error);
    output_failed();
  }
  if (ports.trace() && !ports.trace()->close(error)) {
    host_failure(witness, FailureKind::Output, error);
    output_failed();
  }
  if (ports.sim() && options.sim_flash && code != exit_refused &&
      !witness.outputs.write_sim_flash(options, flash_bytes(*ports.sim()), error)) {
    witness.log.say(error);
    output_failed();
  }
  if (progress && progress->failed()) output_failed();
  witness.console_lines = machine.console().printed_lines();
  return code;
}

// The progress output's last line, on every ending where that output itself
// may be written: refused runs (2) too, unless the refusal touches it.
int end_progress(const varnix::HostOptions& options, RunWitness& witness, int code) {
  if (!options.progress) return code;
  if (!witness.progress) {
    witness.progress.emplace(*options.progress, varnix::progress_output_name(*options.progress));
  }
  if (!witness.progress->started() && !varnix::progress_conflict(options, witness.plan).empty())
    return code;
  const bool written = witness.progress->end(code, code == 0 ? std::nullopt : witness.failure,
                                             code == 0 ? std::nullopt : witness.kind);
  return written || code != 0 ? code : exit_failure;
}

}  // namespace

int main(int argc, char** argv) {
  if (!pf::open_closed_standard_streams()) return exit_refused;
  varnix::HostOptions options;
  std::string error;
  RunWitness witness;
  witness.argv.assign(argv + std::min(argc, 1), argv + argc);
  // A station profile's files and options come first; the command line's may
  // follow only where locked mode lets them.
  std::vector<std::string> arguments;
  std::vector<varnix::ProfileHash> hashes;
  std::optional<varnix::StationProfile> profile;
  if (!varnix::profile_command_line(std::vector<std::string>(argv, argv + argc), false, arguments,
                                    hashes, profile, error)) {
    host_failure(witness, FailureKind::Option, error);
    return end_progress(options, witness, exit_refused);
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const bool parsed = varnix::parse_host_options(static_cast<int>(pointers.size()), pointers.data(),
                                                 varnix::process_environment, options, error);
  for (const varnix::ProfileHash& hash : hashes)
    options.locks.push_back({hash.name, hash.loader, hash.sha256, hash.origin});
  for (const std::string& note : options.notes) witness.log.say(note);
  if (!parsed) {
    host_failure(witness, FailureKind::Option, error);
    write_run_record(options, witness, exit_refused);
    return end_progress(options, witness, exit_refused);
  }
  switch (options.action) {
    case varnix::HostAction::Help:
      std::cout << varnix::host_help_text();
      return 0;
    case varnix::HostAction::Version:
      std::cout << "varnix " << varnix_build::version_text << '\n';
      return 0;
    case varnix::HostAction::ListPorts:
      std::cout << pf::format_port_list(pf::list_serial_ports());
      return 0;
    case varnix::HostAction::Run:
      break;
  }
  int code = run(options, witness);
  // Once the machine is gone, so that a record on standard output comes
  // after everything the console printed there.
  if (!write_run_record(options, witness, code) && code == 0) code = exit_failure;
  return end_progress(options, witness, code);
}
