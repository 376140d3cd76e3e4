#pragma once
// Where the virtual PC's COM ports lead on this host: the backends the host
// options name, attached before the run, and the check, once the command line
// has said which port the run uses, that this port can work.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "board/board.h"
#include "platform/host/serial_device.h"
#include "platform/line/deferred_line.h"
#include "platform/line/line_watch.h"
#include "platform/line/reset_line.h"
#include "platform/line/wire_trace.h"
#include "platform/machine/com_wiring.h"
#include "platform/machine/machine.h"
#include "platform/types/pc_registers.h"
#include "programs/common/host_options.h"

namespace varnix {

// The index of the port that --port leads for a run that uses `port_index`
// (0..3; -1, from -pa: the first port, COM1).
int run_port_index(int port_index);

// Empty when --port can lead the port that a run with `port_index` uses;
// else a one-line reason: a --comN option says otherwise for the same port,
// or --port would make a second port lead to the simulated board.
std::string run_port_conflict(const HostOptions& options, int port_index);

// Where COM(index + 1) leads on a run that uses `port_index`: --port on the
// run's port, the --comN options (or their absence) on every other.
const PortSpec& run_port_spec(const HostOptions& options, int port_index, int index);

// The ports as the host options say, which it reads for as long as it lives.
class HostPorts {
 public:
  HostPorts(platform::Machine& machine, const HostOptions& options);
  HostPorts(platform::Machine& machine, HostOptions&& options) = delete;

  // Attaches every port the options name. false with `error` set when the run
  // cannot start (the simulated FLASH or the trace file cannot be read or made).
  bool attach(std::string& error);

  // The port that a run with `port_index` (-1: -pa) uses, made ready: --port
  // put onto it and its device opened. false with a one-line reason and what
  // to do in `error` when that port cannot work.
  bool prepare_run_port(int port_index, std::string& error);

  // The simulated board, when a port leads to it; owned by the machine.
  board::SimBoard* sim() const { return sim_; }
  const std::shared_ptr<platform::WireTraceLog>& trace() const { return trace_; }
  // Where COM(index + 1) leads, --port put onto it once the run port is prepared.
  const PortSpec& port_spec(int index) const;
  // What the port's device gave back, stage by stage.
  platform::LineWatch& watch() const { return *watch_; }
  // A stage begins: the watch and the count of interrupts start again.
  void restart_watch();
  // Interrupts taken on COM(port_index + 1)'s own line since the stage
  // began; none for an index that names no port.
  std::optional<std::uint32_t> interrupts_in_stage(int port_index) const;
  // The modem lines of the run's port, taken by the host, once the port is
  // prepared with --reset naming a line; else null.
  platform::ResetLine* run_reset_line() const { return run_reset_line_; }
  // The run's port, once it is prepared; else null.
  platform::LineBackend* run_line() const;

 private:
  std::unique_ptr<platform::LineBackend> make_backend(int index, std::string& error);
  std::unique_ptr<platform::LineBackend> open_device(int index, const std::string& path);
  bool attach_port(int index, std::string& error);
  std::optional<int> used_port(int port_index) const;
  bool check_port(int index, std::string& error);
  std::unique_ptr<platform::LineBackend> with_reset_line(int index,
                                                         std::unique_ptr<platform::LineBackend>);
  bool take_reset_line(int index, std::string& error);
  bool check_start_line(int index, std::string& error) const;
  std::string elsewhere_hint() const;
  void report_other_failures(int used) const;

  platform::Machine& machine_;
  const HostOptions& options_;
  std::optional<int> run_port_index_;  // the plan's, once the run's port is prepared
  std::optional<int> used_;            // the port the run uses, once it is prepared
  board::SimBoard* sim_ = nullptr;
  std::shared_ptr<platform::WireTraceLog> trace_;
  std::shared_ptr<platform::LineWatch> watch_ = std::make_shared<platform::LineWatch>();
  std::array<std::uint32_t, platform::pic::lines> interrupts_at_stage_{};
  std::set<std::string> present_;  // the host's serial devices with a port behind them
  std::array<platform::DeferredLine*, host_port_count> deferred_{};
  std::array<platform::ResetLine*, host_port_count> reset_lines_{};
  platform::ResetLine* run_reset_line_ = nullptr;
  std::map<int, std::pair<std::string, platform::OpenError>> failures_;  // device, why
};

}  // namespace varnix
