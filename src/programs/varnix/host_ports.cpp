#include "programs/varnix/host_ports.h"

#include <cctype>
#include <iostream>
#include <utility>

#include "platform/host/device_access.h"
#include "platform/host/output_file.h"
#include "platform/host/port_list.h"
#include "platform/line/wire_time_echo.h"

namespace varnix {

namespace {

namespace pf = platform;

const std::string list_hint = "('varnix --list-ports' lists them)";

std::string com_name(int index) { return "COM" + std::to_string(index + 1); }

void warn(const std::string& message) { std::cerr << "varnix: " << message << '\n'; }

// The device nodes of the legacy ports exist on most hosts whether a UART is
// behind them or not; the port listing tells which have one (on Windows,
// every COM name the system resolves).
std::set<std::string> present_devices() {
  std::set<std::string> paths;
  for (const pf::SerialPortInfo& port : pf::list_serial_ports()) paths.insert(port.path);
  return paths;
}

// Above the trace, which records the wire as it is: a one-wire line that
// holds its echoes back (a USB adapter) gets each echo when its byte has left
// the wire.
std::unique_ptr<pf::LineBackend> echo_at_wire_time(int index,
                                                   std::unique_ptr<pf::LineBackend> backend) {
  auto echo = std::make_unique<pf::WireTimeEcho>(std::move(backend));
  echo->set_fault_sink([index](const std::string& fault) {
    warn(com_name(index) + ": " + fault + "; --trace=FILE records every byte");
  });
  return echo;
}

std::string failure_text(int index, const std::string& path, const pf::OpenError& error) {
  std::string text = com_name(index) + " cannot be used: " + error.text;
  std::string advice = pf::open_failure_advice(path, error);
  if (error.kind == pf::OpenFailure::NoDevice) advice += " " + list_hint;
  if (error.kind == pf::OpenFailure::NotSerial) advice = "name a serial device " + list_hint;
  if (!advice.empty()) text += "; " + advice;
  return text;
}

// The simulated FLASH is read from its file and written back to it: the
// output rule holds before it is read, and only a regular file can hold it.
bool sim_flash_may_be_kept(const std::filesystem::path& file, std::string& error) {
  const pf::OutputName name{file};
  std::string why = pf::output_refusal(name);
  if (why.empty() && pf::output_way(name) == pf::OutputWay::InPlace)
    why = "is no regular file, which the simulated FLASH is kept in";
  if (why.empty()) return true;
  error = "--sim-flash (" + file.string() + ") " + why + "; nothing was written";
  return false;
}

constexpr std::string_view sim_spec = "sim";

std::string spec_text(const PortSpec& port) {
  return port.mapping == PortMapping::Sim ? std::string(sim_spec) : port.device;
}

}  // namespace

int run_port_index(int port_index) {
  return port_index >= 0 && port_index < host_port_count ? port_index : 0;
}

std::string run_port_conflict(const HostOptions& options, int port_index) {
  if (!options.run_port) return {};
  const int index = run_port_index(port_index);
  const PortSpec& port = options.ports[static_cast<std::size_t>(index)];
  const std::string com = "--com" + std::to_string(index + 1);
  const PortSpec& wanted = *options.run_port;
  if (port.mapping == PortMapping::Sim || port.mapping == PortMapping::Device) {
    if (port.mapping == wanted.mapping && port.device == wanted.device) return {};
    return "--port=" + spec_text(wanted) + " and " + com + "=" + spec_text(port) +
           " both say where COM" + std::to_string(index + 1) + ", the port of this run, leads";
  }
  const bool other_sim =
      std::any_of(options.ports.begin(), options.ports.end(),
                  [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
  if (wanted.mapping == PortMapping::Sim && other_sim) {
    return "--port=sim: only one port can lead to the simulated board, and a --comN=sim "
           "names another";
  }
  return {};
}

const PortSpec& run_port_spec(const HostOptions& options, int port_index, int index) {
  if (options.run_port && index == run_port_index(port_index)) return *options.run_port;
  return options.ports[static_cast<std::size_t>(index)];
}

HostPorts::HostPorts(pf::Machine& machine, const HostOptions& options)
    : machine_(machine), options_(options) {}

const PortSpec& HostPorts::port_spec(int index) const {
  if (run_port_index_) return run_port_spec(options_, *run_port_index_, index);
  return options_.ports[static_cast<std::size_t>(index)];
}

std::unique_ptr<pf::LineBackend> HostPorts::open_device(int index, const std::string& path) {
  pf::OpenError error;
  auto backend = pf::open_serial_device(path, error);
  if (!backend) failures_[index] = {path, error};
  return backend;
}

// The backend for one port, or null when the port stays absent.
std::unique_ptr<pf::LineBackend> HostPorts::make_backend(int index, std::string& error) {
  const PortSpec& spec = port_spec(index);
  switch (spec.mapping) {
    case PortMapping::None:
      return nullptr;
    case PortMapping::Legacy: {
      // Opened only when the run uses this port: the others stay free.
      if (!present_.contains(spec.device)) return nullptr;
      auto line = std::make_unique<pf::DeferredLine>(
          [this, index, device = spec.device] { return open_device(index, device); });
      deferred_[static_cast<std::size_t>(index)] = line.get();
      return line;
    }
    case PortMapping::Device:
      // Opened at once: a named device that cannot be opened is a port that
      // is not there, and -pa passes it by.
      return open_device(index, spec.device);
    case PortMapping::Sim: {
      auto sim = std::make_unique<board::SimBoard>(options_.sim);
      if (options_.sim_flash && !sim_flash_may_be_kept(*options_.sim_flash, error)) return nullptr;
      if (options_.sim_flash && !sim->load_flash(*options_.sim_flash, error)) return nullptr;
      sim_ = sim.get();
      return sim;
    }
  }
  return nullptr;
}

bool HostPorts::attach_port(int index, std::string& error) {
  auto backend = make_backend(index, error);
  if (!error.empty()) return false;
  if (!backend) return true;
  // Only the port the run programs has traffic, so one watch and one trace
  // serve them all. The watch sits next to the device, to see its own echoes.
  backend = std::make_unique<pf::WatchedLine>(std::move(backend), watch_);
  if (trace_) {
    auto tracing = std::make_unique<pf::TracingBackend>(std::move(backend), trace_);
    if (options_.reset.mode == ResetMode::Line)
      tracing->stamp_modem_lines_on_acceptance([this] { return machine_.now(); });
    backend = std::move(tracing);
  }
  backend = with_reset_line(index, std::move(backend));
  machine_.attach_serial(index, echo_at_wire_time(index, std::move(backend)));
  return true;
}

void HostPorts::restart_watch() {
  watch_->restart();
  for (int line = 0; line < pf::pic::lines; ++line)
    interrupts_at_stage_[static_cast<std::size_t>(line)] = machine_.interrupts_taken(line);
}

std::optional<std::uint32_t> HostPorts::interrupts_in_stage(int port_index) const {
  if (port_index < 0 || port_index >= static_cast<int>(pf::com_wiring.size())) return std::nullopt;
  const int line = pf::com_wiring[static_cast<std::size_t>(port_index)].irq_line;
  return machine_.interrupts_taken(line) - interrupts_at_stage_[static_cast<std::size_t>(line)];
}

// Above the trace, which records the lines as the device has them.
std::unique_ptr<pf::LineBackend> HostPorts::with_reset_line(
    int index, std::unique_ptr<pf::LineBackend> backend) {
  const ResetOptions& reset = options_.reset;
  if (reset.mode != ResetMode::Line) return backend;
  auto line = std::make_unique<pf::ResetLine>(std::move(backend), reset.line, reset.boot,
                                              [this] { return machine_.now(); });
  reset_lines_[static_cast<std::size_t>(index)] = line.get();
  return line;
}

// A reset that cannot happen must not be waited for: a device without modem
// lines ends the run before the reset box.
bool HostPorts::take_reset_line(int index, std::string& error) {
  pf::ResetLine* line = reset_lines_[static_cast<std::size_t>(index)];
  if (line == nullptr) return true;
  if (!line->carries_modem_lines()) {
    const std::string& device = port_spec(index).device;
    const std::string name = pf::modem_line_name(options_.reset.line.line);
    error =
        com_name(index) + (device.empty() ? "" : " (" + device + ")") +
        " cannot change its modem lines, so --reset=" + pf::modem_wiring_name(options_.reset.line) +
        " cannot reset the board through " + name + "; use an adapter that brings " + name +
        " out (a pseudo-terminal has no modem lines), or --reset=key";
    return false;
  }
  line->take();
  run_reset_line_ = line;
  return true;
}

// A switch that cannot be read would keep the run waiting for ever.
bool HostPorts::check_start_line(int index, std::string& error) const {
  const std::optional<pf::StartLine> start = options_.start.line;
  if (!start || machine_.serial_backend(index)->modem_status()) return true;
  const std::string& device = port_spec(index).device;
  std::string name = pf::status_line_name(start->line);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Piece by piece: GCC 12 sees an overlap that is not there in one chain of +.
  error = com_name(index);
  if (!device.empty()) error += " (" + device + ")";
  error += " cannot report its modem status lines, so --start-line=";
  error += pf::start_line_name(*start);
  error += " cannot see a board seated; use an adapter that brings the switch in on ";
  error += name;
  error += " (a pseudo-terminal has no modem lines)";
  return false;
}

bool HostPorts::attach(std::string& error) {
  if (options_.trace_file) {
    const std::filesystem::path& file = *options_.trace_file;
    trace_ = pf::WireTraceLog::prepare(std::make_unique<pf::OutputWriter>(
        pf::OutputName{file}, "the trace file " + file.string()));
    if (!trace_) return false;
  }
  const bool any_legacy =
      std::any_of(options_.ports.begin(), options_.ports.end(),
                  [](const PortSpec& p) { return p.mapping == PortMapping::Legacy; });
  if (any_legacy) present_ = present_devices();
  for (int i = 0; i < host_port_count; ++i) {
    if (!attach_port(i, error)) return false;
  }
  return true;
}

// As the link finds it: the port named, or with -pa the first one in the
// BIOS table, that is the first one attached.
std::optional<int> HostPorts::used_port(int port_index) const {
  if (port_index >= 0 && port_index < host_port_count) return port_index;
  for (int i = 0; i < host_port_count; ++i) {
    if (machine_.serial_backend(i) != nullptr) return i;
  }
  return std::nullopt;
}

bool HostPorts::check_port(int index, std::string& error) {
  if (pf::DeferredLine* line = deferred_[static_cast<std::size_t>(index)]) line->open();
  if (const auto failed = failures_.find(index); failed != failures_.end()) {
    error = failure_text(index, failed->second.first, failed->second.second);
    return false;
  }
  if (machine_.serial_backend(index) != nullptr) return true;
  error = com_name(index) + " has no serial device on this host; " + elsewhere_hint() +
          "name one with --com" + std::to_string(index + 1) + "=DEVICE or --port=DEVICE " +
          list_hint + ", or use --port=sim";
  return false;
}

// A port named for another COM number than the run's: "--com1=X" alone is
// a run on COM2, as COM2 is the default.
std::string HostPorts::elsewhere_hint() const {
  for (int i = 0; i < host_port_count; ++i) {
    const PortSpec& port = port_spec(i);
    if (port.mapping != PortMapping::Sim && port.mapping != PortMapping::Device) continue;
    const std::string where =
        port.mapping == PortMapping::Sim ? std::string("the simulated board") : port.device;
    return com_name(i) + " leads to " + where + ": add -p" + std::to_string(i + 1) +
           " to run on it; or ";
  }
  return {};
}

void HostPorts::report_other_failures(int used) const {
  for (const auto& [index, failure] : failures_) {
    if (index != used) warn(com_name(index) + " is not available: " + failure.second.text);
  }
}

pf::LineBackend* HostPorts::run_line() const {
  return used_ ? machine_.serial_backend(*used_) : nullptr;
}

bool HostPorts::prepare_run_port(int port_index, std::string& error) {
  if (options_.run_port) {
    const int index = run_port_index(port_index);
    error = run_port_conflict(options_, port_index);
    if (!error.empty()) return false;
    run_port_index_ = port_index;
    if (machine_.serial_backend(index) == nullptr && !attach_port(index, error)) return false;
  }
  const std::optional<int> used = used_port(port_index);
  if (!used) {
    report_other_failures(-1);  // why the ports that were named are not there
    error = "no COM port has a serial device on this host; name one with --port=DEVICE " +
            list_hint + ", or use --port=sim";
    return false;
  }
  if (!check_port(*used, error)) return false;
  used_ = used;
  report_other_failures(*used);
  return take_reset_line(*used, error) && check_start_line(*used, error);
}

}  // namespace varnix
