#pragma once
// The host's own options: what a DOS PC gave by its hardware (which device is
// COM1..COM4), the simulated board, the clock, the wire trace. They begin with
// "--" and are taken off the argument list before VARNIX's command line is
// read; every other argument is handed on unchanged and in order.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "platform/machine/machine.h"
#include "platform/types/modem_line.h"
#include "platform/types/modem_status.h"
#include "programs/common/file_locks.h"
#include "programs/common/memory_options.h"
#include "programs/common/option_table.h"
#include "programs/common/progress_target.h"
#include "programs/common/serial_options.h"
#include "varnix/settings/run_choices.h"

namespace varnix {

constexpr int host_port_count = 4;

enum class PortMapping {
  Legacy,  // no --comN option at all: the host's /dev/ttyS<N-1>, where it exists
  None,    // not attached: the BIOS table holds 0 for it
  Device,  // a host serial device path
  Sim,     // the simulated board
};

struct PortSpec {
  PortMapping mapping = PortMapping::Legacy;
  std::string device;  // for Device (and Legacy once resolved)
};

enum class HostAction { Run, Help, ListPorts, Version };

// ---- resetting the board without an operator
// How the board gets into its ROM loader at the reset box: the operator
// resets it and presses a key (Key), a fixture does it (None: no key wait),
// or VARNIX pulses the modem line wired to its reset pin (Line).
enum class ResetMode { Key, None, Line };

struct ResetOptions {
  ResetMode mode = ResetMode::Key;
  platform::ModemWiring line;  // for Line
  platform::Nanos pulse = 100 * platform::nanos_per_ms;
  bool pulse_given = false;  // --reset-ms was named
  bool after = false;        // --after=reset: pulse again once the operation succeeded
  // --boot: a boot-mode pin held from before the pulse until 50 ms after it.
  std::optional<platform::ModemWiring> boot;
};

// The fixture's start switch on a modem status line of the run's adapter
// (--start-line, --debounce-ms): the run waits for a board to be seated
// before the reset box, and for it to be taken out after the run.
struct StartOptions {
  std::optional<platform::StartLine> line;
  platform::Nanos debounce = platform::default_debounce_ms * platform::nanos_per_ms;
  bool debounce_given = false;  // --debounce-ms was named
};

struct HostOptions {
  HostAction action = HostAction::Run;
  std::array<PortSpec, host_port_count> ports;
  // --port: where the port that the run uses leads, whichever that is; only
  // the command line tells (run_port_spec, host_ports.h).
  std::optional<PortSpec> run_port;
  std::optional<std::filesystem::path> sim_flash;
  board::BoardConfig sim;
  platform::ClockKind clock = platform::ClockKind::Real;
  std::optional<std::filesystem::path> trace_file;
  std::optional<std::filesystem::path> speaker_log;
  std::optional<std::string> charset;  // of the output; the locale's when not given
  // --report=FILE replaces FILE with the run's record; --report=+FILE appends it as a line.
  std::optional<std::filesystem::path> report_file;
  bool report_append = false;
  // --progress=FILE|fd:N: the run's steps and progress marks as JSON lines.
  std::optional<ProgressTarget> progress;
  // What VARNIX's own modules follow (run_choices.h): --verify,
  // --hex-lenient, and what the board holds and where its memory goes
  // (memory_options.h). The run takes it as it is.
  RunChoices choices;
  ResetOptions reset;  // --reset, --reset-ms, --after, --boot
  StartOptions start;  // --start-line, --debounce-ms
  // Scripts and the run record: --strict (or VARNIX_STRICT=1) stops a run
  // whose command line or input data VARNIX would take otherwise than
  // written; --station and --unit are free text for the record.
  bool strict = false;
  std::optional<std::string> station;
  std::optional<std::string> unit;
  // Free text for the record: who ran the station (--operator), the product
  // and the work order (--product, --work-order), as a station profile gives them.
  std::optional<std::string> operator_name;
  std::optional<std::string> product;
  std::optional<std::string> work_order;
  // --lock=SHA256, each after the file it locks.
  std::vector<FileLock> locks;
  // A serial number of the board's own (serial_options.h).
  SerialOptions serial;
  // What the host options did not take as written (one given twice), for
  // stderr; --strict refuses the run for them.
  std::vector<std::string> notes;
  // argv[0] and every argument that is not a host option, in order.
  std::vector<std::string> varnix_args;

  bool has_sim_port() const;
};

// Every host option, in the order of --help.
const OptionRows<HostOptions>& host_option_rows();

// Takes the host options off argv. false with a one-line reason in `error`
// when an argument that begins with "--" is not a host option or a host
// option has a bad value; nothing has been opened then.
bool parse_host_options(int argc, const char* const* argv, HostOptions& options,
                        std::string& error);

// A variable of the environment, or none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// The same, with defaults from the environment for what the command line does
// not give: VARNIX_PORT as --port, VARNIX_REPORT as --report, VARNIX_STRICT=1
// as --strict. An empty variable counts as unset.
bool parse_host_options(int argc, const char* const* argv, const EnvironmentLookup& environment,
                        HostOptions& options, std::string& error);
// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// Where COMn goes when no --comN option was given: /dev/ttyS0..3.
std::string legacy_device(int index);

// The English text of --help.
std::string host_help_text();

}  // namespace varnix
