// Entry point: the host's options, the virtual PC with its serial wiring, and
// the run sequence on it, followed by the run's observers. Everything the
// run changed on the host (terminal, serial device) is put back by
// destructors, whichever way the run ends.

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/charset.h"
#include "platform/host/host_terminal.h"
#include "platform/host/port_list.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "programs/common/host_options.h"
#include "programs/common/station_profile.h"
#include "programs/common/vocabulary.h"
#include "programs/varnix/board_reset.h"
#include "programs/varnix/failure_explanation.h"
#include "programs/varnix/host_outputs.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/notes_said.h"
#include "programs/varnix/run_checks.h"
#include "programs/varnix/run_course.h"
#include "programs/varnix/run_failure.h"
#include "programs/varnix/run_observer.h"
#include "programs/varnix/run_progress.h"
#include "programs/varnix/run_report.h"
#include "programs/varnix/serial_placement.h"
#include "programs/varnix/start_switch.h"
#include "programs/varnix/stderr_log.h"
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

pf::MachineConfig machine_config(const varnix::HostOptions& options) {
  pf::MachineConfig config;
  config.clock = options.clock;
  config.charset = options.charset.value_or(pf::locale_charset());
  config.host_io = true;
  config.console_to_stderr = options.choices.memory.read_to_standard_output();
  return config;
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

// The observers that outlast the machine: what they keep is written once it
// is gone, the record first and the progress's last line after it.
struct Outlasting {
  Outlasting(const varnix::HostOptions& options, varnix::StderrLog& said,
             varnix::RunFailure& failed, varnix::ReportStamp stamp)
      : log(said),
        failure(failed),
        report(options, course, failed, said, outputs, std::move(stamp)),
        progress(options) {}

  varnix::StderrLog& log;
  varnix::RunFailure& failure;
  varnix::RunCourse course;
  varnix::HostOutputs outputs;  // the speaker log, the simulated FLASH, the record
  varnix::RunReport report;
  varnix::RunProgress progress;
  bool written = false;  // the record and the progress's last line are out
};

// The record, then the progress's last line; the exit code to end with.
int write_last(Outlasting& kept, int code) {
  if (!kept.report.write(code) && code == 0) code = exit_failure;
  kept.written = true;
  return kept.progress.end(code, kept.failure, kept.course.plan());
}

// With a start switch the verdict is out while the board is still seated:
// the record and the progress's last line are written before the wait for
// its removal, and the console's words come before them.
int end_with_removal(varnix::StartSwitch& start, Outlasting& kept, int code) {
  start.ask_for_removal();
  kept.progress.follow(nullptr);
  kept.report.stop();
  code = write_last(kept, code);
  if (!start.wait_for_removal())
    kept.log.say("the board was not taken out: the wait for it ended early");
  return code;
}

// The machine as the observers that outlast it follow it: let go of,
// whichever way run() ends, with what it said kept in the log.
class Following {
 public:
  Following(pf::Machine& machine, const varnix::HostPorts& ports, Outlasting& kept) : kept_(kept) {
    kept.log.follow(&machine);
    kept.report.follow(machine, ports);
    kept.progress.follow(&machine);
  }
  ~Following() {
    kept_.progress.follow(nullptr);
    kept_.report.stop();
    kept_.log.follow(nullptr);
  }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

 private:
  Outlasting& kept_;
};

// The host's outputs once the run is over. One that was not written fails
// a run that went right; a run that was refused (2) says so still, and
// writes nothing more.
int write_outputs(const varnix::HostOptions& options, const pf::Machine& machine,
                  const varnix::HostPorts& ports, Outlasting& kept, int code) {
  const auto failed = [&] {
    if (code != 0) return;
    code = exit_failure;
    kept.failure.output();
  };
  std::string error;
  if (options.speaker_log && code != exit_refused &&
      !kept.outputs.write_speaker_log(options, speaker_log_text(machine), error)) {
    kept.log.say(error);
    failed();
  }
  if (ports.trace() && !ports.trace()->close(error)) {
    kept.failure.host(FailureKind::Output, error);
    failed();
  }
  if (ports.sim() && options.sim_flash && code != exit_refused &&
      !kept.outputs.write_sim_flash(options, flash_bytes(*ports.sim()), error)) {
    kept.log.say(error);
    failed();
  }
  if (kept.progress.failed()) failed();
  return code;
}

int run(const varnix::HostOptions& options, Outlasting& kept) {
  pf::HostTerminal::install_signal_handlers();
  pf::Machine machine(machine_config(options));
  varnix::HostPorts ports(machine, options);
  const Following following(machine, ports, kept);
  std::string error;
  if (!ports.attach(error)) {
    kept.failure.host(FailureKind::Host, error);
    return exit_refused;
  }
  std::optional<varnix::SerialPlacement> serial;
  std::string serial_argument;
  if (options.serial.spec) {
    serial.emplace(options, machine, kept.course,
                   varnix::SerialReporting{kept.log, kept.failure, kept.report});
    if (!serial->prepare(serial_argument, error)) {
      kept.failure.host(FailureKind::Host, error);
      return exit_refused;
    }
  }
  varnix::NotesSaid notes(options, kept.log, kept.failure);
  varnix::RunChecks checks(options, machine, ports, {kept.outputs, kept.progress, kept.report},
                           kept.failure);
  varnix::StartSwitch start(machine, options.start, &ports, &kept.failure);
  varnix::BoardReset reset(machine, options.reset, &ports);
  reset.follow_start(&start);
  varnix::FailureExplanation explanation(options, {machine, ports, reset, kept.course},
                                         kept.failure);
  // Each after those whose words or whose checks come before its own.
  varnix::RunObservers observers;
  observers.add(kept.course);
  if (serial) observers.add(*serial);
  observers.add(notes);
  observers.add(checks);
  observers.add(kept.report);
  observers.add(explanation);
  observers.add(start);
  observers.add(reset);
  observers.add(kept.progress);
  const varnix::RunOutcome outcome =
      run_on_machine(machine, options, observers.host(machine), serial_argument);
  observers.run_over(outcome);
  const int code = write_outputs(options, machine, ports, kept, outcome.exit_code);
  return start.seated() ? end_with_removal(start, kept, code) : code;
}

// The host's options, from a station profile and the command line; false
// when they do not make a run (said on stderr).
bool read_options(int argc, char** argv, varnix::HostOptions& options, varnix::StderrLog& log,
                  varnix::RunFailure& failure) {
  std::string error;
  // A station profile's files and options come first; the command line's may
  // follow only where locked mode lets them.
  std::vector<std::string> arguments;
  std::vector<varnix::ProfileHash> hashes;
  std::optional<varnix::StationProfile> profile;
  if (!varnix::profile_command_line(std::vector<std::string>(argv, argv + argc), false, arguments,
                                    hashes, profile, error)) {
    failure.host(FailureKind::Option, error);
    return false;
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const bool parsed = varnix::parse_host_options(static_cast<int>(pointers.size()), pointers.data(),
                                                 varnix::process_environment, options, error);
  for (const varnix::ProfileHash& hash : hashes)
    options.locks.push_back({hash.name, hash.loader, hash.sha256, hash.origin});
  for (const std::string& note : options.notes) log.say(note);
  if (!parsed) failure.host(FailureKind::Option, error);
  return parsed;
}

// What the host does instead of a run; false when it is a run.
bool host_action(varnix::HostAction action) {
  switch (action) {
    case varnix::HostAction::Help:
      std::cout << varnix::host_help_text();
      return true;
    case varnix::HostAction::Version:
      std::cout << "varnix " << varnix_build::version_text << '\n';
      return true;
    case varnix::HostAction::ListPorts:
      std::cout << pf::format_port_list(pf::list_serial_ports());
      return true;
    case varnix::HostAction::Run:
      break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!pf::open_closed_standard_streams()) return exit_refused;
  varnix::StderrLog log;
  varnix::RunFailure failure(log);
  varnix::HostOptions options;
  const bool parsed = read_options(argc, argv, options, log, failure);
  if (parsed && host_action(options.action)) return 0;
  Outlasting kept(options, log, failure,
                  {std::string(varnix_build::version_text),
                   std::vector<std::string>(argv + std::min(argc, 1), argv + argc)});
  int code = parsed ? run(options, kept) : exit_refused;
  if (kept.written) return code;
  // Once the machine is gone, so that a record on standard output comes
  // after everything the console printed there.
  return write_last(kept, code);
}
