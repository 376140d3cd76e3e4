// Entry point: the host's options, the virtual PC with its serial wiring, and
// the run sequence on it. Everything the run changed on the host (terminal,
// serial device) is put back by destructors, whichever way the run ends.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/host_ports.h"
#include "app/line_diagnosis.h"
#include "app/run.h"
#include "platform/console/charset.h"
#include "platform/host/host_terminal.h"
#include "platform/host/port_list.h"
#include "platform/host/standard_streams.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "varnix_version.h"

namespace {

namespace pf = varnix::platform;

constexpr int exit_host_error = 2;

void report(const std::string& message) { std::cerr << "varnix: " << message << '\n'; }

void write_speaker_log(const pf::Machine& machine, const std::filesystem::path& file) {
  std::ofstream out(file);
  for (const pf::ToneEvent& event : machine.speaker_log()) {
    out << event.time / 1000;
    if (event.hz != 0) {
      out << " on " << event.hz << '\n';
    } else {
      out << " off\n";
    }
  }
  if (!out) report("cannot write the speaker log " + file.string());
}

int run_on_machine(pf::Machine& machine, const varnix::HostOptions& options,
                   const varnix::RunHost& host) {
  std::vector<const char*> argv;
  for (const std::string& arg : options.varnix_args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  pf::MachineBinding binding(machine);
  // The host's choices that VARNIX's own modules follow; its command line
  // leaves these fields alone.
  varnix::settings.verify_after_write = options.verify ? 1 : 0;
  varnix::settings.hex_lenient = options.hex_lenient ? 1 : 0;
  try {
    varnix::run_sequence(static_cast<int>(options.varnix_args.size()), argv.data(), host);
  } catch (const pf::ProcessExit& exit) {
    return exit.code;
  }
}

// A port that cannot work ends the run before the link is opened, so no
// operator resets a board that VARNIX cannot reach.
void prepare_run_port(varnix::HostPorts& ports) {
  std::string error;
  if (ports.prepare_run_port(varnix::settings.port_index, error)) return;
  report(error);
  pf::process_exit(exit_host_error);
}

// What the host saw when a stage failed, beside the console's own words.
void explain_failure(varnix::RunStage stage, const pf::Machine& machine,
                     const varnix::HostPorts& ports, const varnix::HostOptions& options) {
  if (stage == varnix::RunStage::ResetPrompt) {
    if (machine.input_ran_out()) report("standard input ended at the reset prompt; taken as ESC");
    return;
  }
  const varnix::LineContext context{varnix::settings.port_index, varnix::settings.one_wire != 0,
                                    varnix::settings.baud, varnix::settings.no_bootstrap != 0,
                                    options.trace_file.has_value()};
  for (const std::string& line : varnix::diagnose_line(stage, ports.watch().tally(), context))
    report(line);
}

int run(const varnix::HostOptions& options) {
  pf::HostTerminal::install_signal_handlers();
  pf::MachineConfig config;
  config.clock = options.clock;
  config.charset = options.charset.value_or(pf::locale_charset());
  config.host_io = true;
  pf::Machine machine(config);
  varnix::HostPorts ports(machine, options);
  std::string error;
  if (!ports.attach(error)) {
    report(error);
    return exit_host_error;
  }
  varnix::RunHost host;
  host.before_link = [&ports] { prepare_run_port(ports); };
  host.stage_begins = [&ports](varnix::RunStage) { ports.watch().restart(); };
  host.stage_failed = [&](varnix::RunStage stage) {
    explain_failure(stage, machine, ports, options);
  };
  int code = run_on_machine(machine, options, host);
  if (options.speaker_log) write_speaker_log(machine, *options.speaker_log);
  if (ports.trace() && !ports.trace()->close(error)) {
    report(error);
    code = exit_host_error;
  }
  if (ports.sim() && options.sim_flash && !ports.sim()->save_flash(*options.sim_flash, error)) {
    report("the simulated board's FLASH was not saved: " + error);
    code = exit_host_error;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (!pf::open_closed_standard_streams()) return exit_host_error;
  varnix::HostOptions options;
  std::string error;
  if (!varnix::parse_host_options(argc, argv, options, error)) {
    report(error);
    return exit_host_error;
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
  return run(options);
}
