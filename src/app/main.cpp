// Entry point: the host's options, the virtual PC with its serial wiring, and
// the run sequence on it. Everything the run changed on the host (terminal,
// serial device) is put back by destructors, whichever way the run ends.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/run.h"
#include "board/board.h"
#include "platform/host/host_serial.h"
#include "platform/host/host_terminal.h"
#include "platform/host/port_list.h"
#include "platform/line/deferred_line.h"
#include "platform/line/wire_trace.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace {

namespace pf = varnix::platform;

constexpr int exit_host_error = 2;

void report(const std::string& message) { std::cerr << "varnix: " << message << '\n'; }

std::unique_ptr<pf::LineBackend> open_device(int index, const std::string& path) {
  std::string error;
  auto backend = pf::HostSerialBackend::open(path, error);
  if (!backend) {
    report("COM" + std::to_string(index + 1) + " is not available: " + error);
  }
  return backend;
}

struct Wiring {
  board::SimBoard* sim = nullptr;  // owned by the machine
  std::shared_ptr<pf::WireTraceLog> trace;
  std::set<std::string> present;  // the host's serial devices with a port behind them
  std::set<int> unavailable;      // ports whose device was named but could not be opened
};

bool any_legacy_port(const varnix::HostOptions& options) {
  return std::any_of(options.ports.begin(), options.ports.end(), [](const varnix::PortSpec& p) {
    return p.mapping == varnix::PortMapping::Legacy;
  });
}

// The device nodes of the legacy ports exist on most hosts whether a UART is
// behind them or not; the port listing tells which have one.
std::set<std::string> present_devices() {
  std::set<std::string> paths;
  for (const pf::SerialPortInfo& port : pf::list_serial_ports()) paths.insert(port.path);
  return paths;
}

// The backend for one port, or null when the port stays absent.
std::unique_ptr<pf::LineBackend> make_backend(int index, const varnix::PortSpec& spec,
                                              const varnix::HostOptions& options, Wiring& wiring,
                                              std::string& error) {
  switch (spec.mapping) {
    case varnix::PortMapping::None:
      return nullptr;
    case varnix::PortMapping::Legacy: {
      // Opened only when the run programs this port: the others stay free.
      if (!wiring.present.contains(spec.device)) return nullptr;
      return std::make_unique<pf::DeferredLine>(
          [index, device = spec.device] { return open_device(index, device); });
    }
    case varnix::PortMapping::Device: {
      auto device = open_device(index, spec.device);
      if (!device) wiring.unavailable.insert(index);
      return device;
    }
    case varnix::PortMapping::Sim: {
      auto sim = std::make_unique<board::SimBoard>(options.sim);
      if (options.sim_flash && !sim->load_flash(*options.sim_flash, error)) return nullptr;
      wiring.sim = sim.get();
      return sim;
    }
  }
  return nullptr;
}

// false with `error` set when the run cannot start (the simulated FLASH or
// the trace file cannot be read or made).
bool attach_ports(pf::Machine& machine, const varnix::HostOptions& options, Wiring& wiring,
                  std::string& error) {
  if (options.trace_file) {
    wiring.trace = pf::WireTraceLog::open(*options.trace_file, error);
    if (!wiring.trace) return false;
  }
  if (any_legacy_port(options)) wiring.present = present_devices();
  for (int i = 0; i < varnix::host_port_count; ++i) {
    auto backend =
        make_backend(i, options.ports[static_cast<std::size_t>(i)], options, wiring, error);
    if (!error.empty()) return false;
    if (!backend) continue;
    // Only the port the run programs has traffic, so one trace serves them all.
    if (wiring.trace)
      backend = std::make_unique<pf::TracingBackend>(std::move(backend), wiring.trace);
    machine.attach_serial(i, std::move(backend));
  }
  return true;
}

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

int run_on_machine(pf::Machine& machine, const varnix::HostOptions& options) {
  std::vector<const char*> argv;
  for (const std::string& arg : options.varnix_args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  pf::MachineBinding binding(machine);
  try {
    varnix::run_sequence(static_cast<int>(options.varnix_args.size()), argv.data());
  } catch (const pf::ProcessExit& exit) {
    return exit.code;
  }
}

int run(const varnix::HostOptions& options) {
  pf::HostTerminal::install_signal_handlers();
  pf::MachineConfig config;
  config.clock = options.clock;
  config.host_io = true;
  pf::Machine machine(config);
  Wiring wiring;
  std::string error;
  machine.on_absent_serial([&wiring](int index) {
    if (wiring.unavailable.contains(index)) return;  // already said why
    const std::string com = std::to_string(index + 1);
    report("COM" + com + " has no serial device on this host; name one with --com" + com +
           "=DEVICE ('varnix --list-ports' lists them) or use --com" + com + "=sim");
  });
  if (!attach_ports(machine, options, wiring, error)) {
    report(error);
    return exit_host_error;
  }
  int code = run_on_machine(machine, options);
  if (options.speaker_log) write_speaker_log(machine, *options.speaker_log);
  if (wiring.trace && !wiring.trace->close(error)) {
    report(error);
    code = exit_host_error;
  }
  if (wiring.sim && options.sim_flash && !wiring.sim->save_flash(*options.sim_flash, error)) {
    report("the simulated board's FLASH was not saved: " + error);
    code = exit_host_error;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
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
    case varnix::HostAction::ListPorts:
      std::cout << pf::format_port_list(pf::list_serial_ports());
      return 0;
    case varnix::HostAction::Run:
      break;
  }
  return run(options);
}
