#include "programs/common/host_options.h"

#include "platform/console/charset.h"
#include "platform/host/port_list.h"
#include "platform/host/sha256.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace varnix {

namespace {

constexpr std::string_view option_prefix = "--";
constexpr std::string_view sim_spec = "sim";
constexpr long highest_adapter_latency_ms = 1000;
constexpr long longest_reset_ms = 10000;

PortSpec port_for(std::string_view value) {
  if (value == sim_spec) return {PortMapping::Sim, {}};
  return {PortMapping::Device, std::string(value)};
}

std::string spec_text(const PortSpec& port) {
  return port.mapping == PortMapping::Sim ? std::string(sim_spec) : port.device;
}

struct Parser {
  HostOptions& options;
  std::string& error;
  bool any_com = false;

  bool fail(std::string_view option, std::string_view why) {
    error = std::string(option) + ": " + std::string(why);
    return false;
  }

  bool need_value(std::string_view option, const std::optional<std::string_view>& value) {
    if (value && !value->empty()) return true;
    return fail(option, "needs a value (" + std::string(option) + "=...)");
  }

  bool no_value(std::string_view option, const std::optional<std::string_view>& value) {
    if (!value) return true;
    return fail(option, "takes no value");
  }

  bool action(HostAction wanted, std::string_view option,
              const std::optional<std::string_view>& value) {
    if (!no_value(option, value)) return false;
    options.action = wanted;
    return true;
  }

  bool port_spec(PortSpec& port, std::string_view option,
                 const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    any_com = true;
    port = port_for(*value);
    return true;
  }

  bool com(int index, std::string_view option, const std::optional<std::string_view>& value) {
    return port_spec(options.ports[static_cast<std::size_t>(index)], option, value);
  }

  bool run_port(std::string_view option, const std::optional<std::string_view>& value) {
    PortSpec port;
    if (!port_spec(port, option, value)) return false;
    options.run_port = port;
    return true;
  }

  bool sim_start(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value == "rom") {
      options.sim.start = board::BoardState::RomLoader;
    } else if (*value == "loader") {
      options.sim.start = board::BoardState::SecondaryLoader;
    } else if (*value == "app") {
      options.sim.start = board::BoardState::App;
    } else {
      return fail(option, "expected rom, loader or app, not '" + std::string(*value) + "'");
    }
    return true;
  }

  bool sim_wiring(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value == "one") {
      options.sim.wires = board::LineWires::OneWire;
    } else if (*value == "two") {
      options.sim.wires = board::LineWires::TwoWire;
    } else {
      return fail(option, "expected one or two, not '" + std::string(*value) + "'");
    }
    return true;
  }

  bool sim_fault(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    std::string why;
    if (!board::parse_faults(*value, options.sim.faults, why)) return fail(option, why);
    return true;
  }

  bool sim_latency(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    long ms = 0;
    const auto [end, failure] = std::from_chars(value->data(), value->data() + value->size(), ms);
    if (failure != std::errc{} || end != value->data() + value->size() || ms < 0 ||
        ms > highest_adapter_latency_ms) {
      return fail(option,
                  "expected milliseconds from 0 to 1000, not '" + std::string(*value) + "'");
    }
    options.sim.adapter_latency = ms * 1'000'000;
    return true;
  }

  bool clock(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value == "real") {
      options.clock = platform::ClockKind::Real;
    } else if (*value == "virtual") {
      options.clock = platform::ClockKind::Virtual;
    } else {
      return fail(option, "expected real or virtual, not '" + std::string(*value) + "'");
    }
    return true;
  }

  bool flag(bool& target, std::string_view option, const std::optional<std::string_view>& value) {
    if (!no_value(option, value)) return false;
    target = true;
    return true;
  }

  bool charset(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (!platform::charset_known(std::string(*value)))
      return fail(option, "unknown character set '" + std::string(*value) + "'");
    options.charset = std::string(*value);
    return true;
  }

  bool report(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    std::string_view file = *value;
    options.report_append = file.starts_with('+');
    if (options.report_append) file.remove_prefix(1);
    if (file.empty()) return fail(option, "needs a file after '+'");
    options.report_file = std::filesystem::path(std::string(file));
    return true;
  }

  bool text(std::optional<std::string>& target, std::string_view option,
            const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    target = std::string(*value);
    return true;
  }

  bool strict_switch(std::string_view variable, std::string_view value) {
    if (value == "1") options.strict = true;
    if (value == "1" || value == "0") return true;
    return fail(variable, "expected 1 or 0, not '" + std::string(value) + "'");
  }

  // A variable stands for its option where the command line gave none.
  bool take_environment(const EnvironmentLookup& environment) {
    const auto get = [&](const char* name) -> std::optional<std::string> {
      std::optional<std::string> value = environment(name);
      if (value && value->empty()) value.reset();
      return value;
    };
    // The record first: a run refused for a bad value still writes it.
    if (const auto file = get("VARNIX_REPORT"); file && !options.report_file) {
      if (!report("VARNIX_REPORT", std::string_view(*file))) return false;
    }
    if (const auto port = get("VARNIX_PORT"); port && !options.run_port) {
      if (!run_port("VARNIX_PORT", std::string_view(*port))) return false;
    }
    if (const auto strict = get("VARNIX_STRICT"); strict && !options.strict)
      return strict_switch("VARNIX_STRICT", *strict);
    return true;
  }

  bool progress(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    ProgressTarget target;
    if (!parse_progress_target(*value, target, error)) return false;
    options.progress = target;
    return true;
  }

  bool path(std::optional<std::filesystem::path>& target, std::string_view option,
            const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    target = std::filesystem::path(std::string(*value));
    return true;
  }

  // ---- resetting the board without an operator
  std::optional<platform::ModemWiring> wiring(std::string_view option,
                                              const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return std::nullopt;
    const auto wired = platform::parse_modem_wiring(*value);
    if (!wired) fail(option, "expected dtr, rts, !dtr or !rts, not '" + std::string(*value) + "'");
    return wired;
  }

  bool reset(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value == "key" || *value == "none") {
      options.reset.mode = *value == "key" ? ResetMode::Key : ResetMode::None;
      return true;
    }
    const auto wired = wiring(option, value);
    if (!wired) return false;
    options.reset.mode = ResetMode::Line;
    options.reset.line = *wired;
    return true;
  }

  bool reset_ms(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    long ms = 0;
    const auto [end, failure] = std::from_chars(value->data(), value->data() + value->size(), ms);
    if (failure != std::errc{} || end != value->data() + value->size() || ms < 1 ||
        ms > longest_reset_ms) {
      return fail(option,
                  "expected milliseconds from 1 to 10000, not '" + std::string(*value) + "'");
    }
    options.reset.pulse = ms * platform::nanos_per_ms;
    options.reset.pulse_given = true;
    return true;
  }

  bool after(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value != "reset" && *value != "none")
      return fail(option, "expected reset or none, not '" + std::string(*value) + "'");
    options.reset.after = *value == "reset";
    return true;
  }

  bool boot(std::string_view option, const std::optional<std::string_view>& value) {
    const auto wired = wiring(option, value);
    if (!wired) return false;
    options.reset.boot = *wired;
    return true;
  }

  bool sim_reset_line(std::string_view option, const std::optional<std::string_view>& value) {
    const auto wired = wiring(option, value);
    if (!wired) return false;
    options.sim.reset_line = *wired;
    return true;
  }

  // Locks the file named by the argument before it.
  bool lock(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    FileLock wanted;
    const auto digits = platform::sha256_text(*value);
    if (!digits)
      return fail(option,
                  "expected a SHA-256 of 64 hexadecimal digits, not '" + std::string(*value) + "'");
    wanted.sha256 = *digits;
    const std::string_view previous =
        options.varnix_args.size() > 1 ? std::string_view(options.varnix_args.back()) : "";
    if (!lock_target(previous, wanted, error)) return false;
    options.locks.push_back(wanted);
    return true;
  }

  bool check_reset() {
    const ResetOptions& reset = options.reset;
    if (reset.mode == ResetMode::Line) {
      if (reset.boot && reset.boot->line == reset.line.line)
        return fail("--boot", "needs the other modem line than --reset=" +
                                  platform::modem_wiring_name(reset.line));
      return true;
    }
    const char* needs =
        "needs --reset=LINE (dtr, rts, !dtr or !rts): the modem line wired to the board's reset";
    if (reset.after) return fail("--after=reset", needs);
    if (reset.boot) return fail("--boot", needs);
    if (reset.pulse_given) return fail("--reset-ms", needs);
    return true;
  }

  // 1: taken as a host option, 0: an argument for VARNIX, -1: refused.
  int take(std::string_view argument) {
    if (!argument.starts_with(option_prefix)) return 0;
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = argument.substr(equals + 1);

    for (int i = 0; i < host_port_count; ++i) {
      if (name == "--com" + std::to_string(i + 1)) return com(i, name, value) ? 1 : -1;
    }
    using Handler = std::function<bool()>;
    const std::pair<std::string_view, Handler> handlers[] = {
        {"--port", [&] { return run_port(name, value); }},
        {"--sim-flash", [&] { return path(options.sim_flash, name, value); }},
        {"--sim-start", [&] { return sim_start(name, value); }},
        {"--sim-wiring", [&] { return sim_wiring(name, value); }},
        {"--sim-fault", [&] { return sim_fault(name, value); }},
        {"--sim-latency-ms", [&] { return sim_latency(name, value); }},
        {"--clock", [&] { return clock(name, value); }},
        {"--trace", [&] { return path(options.trace_file, name, value); }},
        {"--speaker-log", [&] { return path(options.speaker_log, name, value); }},
        {"--verify", [&] { return flag(options.verify, name, value); }},
        {"--hex-lenient", [&] { return flag(options.hex_lenient, name, value); }},
        {"--list-ports", [&] { return action(HostAction::ListPorts, name, value); }},
        {"--help", [&] { return action(HostAction::Help, name, value); }},
        {"--version", [&] { return action(HostAction::Version, name, value); }},
        {"--charset", [&] { return charset(name, value); }},
        {"--report", [&] { return report(name, value); }},
        {"--reset", [&] { return reset(name, value); }},
        {"--reset-ms", [&] { return reset_ms(name, value); }},
        {"--after", [&] { return after(name, value); }},
        {"--boot", [&] { return boot(name, value); }},
        {"--sim-reset-line", [&] { return sim_reset_line(name, value); }},
        {"--strict", [&] { return flag(options.strict, name, value); }},
        {"--station", [&] { return text(options.station, name, value); }},
        {"--unit", [&] { return text(options.unit, name, value); }},
        {"--progress", [&] { return progress(name, value); }},
        {"--lock", [&] { return lock(name, value); }},
    };
    for (const auto& [option, handler] : handlers) {
      if (name == option) return handler() ? 1 : -1;
    }
    if (const int memory = take_memory_option(options.memory, name, value, error); memory != 0)
      return memory;
    if (const int serial = take_serial_option(options.serial, name, value, error); serial != 0)
      return serial;
    // VARNIX's own options begin with one "-": a typo of a host option must
    // not reach it, where it would be dropped with a warning and the run
    // would go on without it.
    error = "unknown host option " + std::string(argument) + "; 'varnix --help' lists them";
    return -1;
  }

  bool check_combination() {
    if (!check_reset()) return false;
    if (!serial_options_finish(options.serial, options.memory.compare, error)) return false;
    const auto sims =
        std::count_if(options.ports.begin(), options.ports.end(),
                      [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
    if (sims > 1) return fail("--comN=sim", "only one port can lead to the simulated board");
    if (options.clock != platform::ClockKind::Virtual) return true;
    if (!options.has_sim_port()) {
      return fail("--clock=virtual",
                  "works only with the simulated board (--comN=sim or --port=sim)");
    }
    std::vector<PortSpec> named(options.ports.begin(), options.ports.end());
    if (options.run_port) named.push_back(*options.run_port);
    for (const PortSpec& port : named) {
      if (port.mapping == PortMapping::Device) {
        return fail("--clock=virtual", "cannot drive a host serial device (" + port.device + ")");
      }
    }
    return true;
  }
};

}  // namespace

bool HostOptions::has_sim_port() const {
  if (run_port && run_port->mapping == PortMapping::Sim) return true;
  return std::any_of(ports.begin(), ports.end(),
                     [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
}

int run_port_index(int port_index) {
  return port_index >= 0 && port_index < host_port_count ? port_index : 0;
}

bool resolve_run_port(HostOptions& options, int port_index, std::string& error) {
  if (!options.run_port) return true;
  const int index = run_port_index(port_index);
  PortSpec& port = options.ports[static_cast<std::size_t>(index)];
  const std::string com = "--com" + std::to_string(index + 1);
  const PortSpec wanted = *options.run_port;
  if (port.mapping == PortMapping::Sim || port.mapping == PortMapping::Device) {
    if (port.mapping != wanted.mapping || port.device != wanted.device) {
      error = "--port=" + spec_text(wanted) + " and " + com + "=" + spec_text(port) +
              " both say where COM" + std::to_string(index + 1) + ", the port of this run, leads";
      return false;
    }
    return true;
  }
  const bool other_sim =
      std::any_of(options.ports.begin(), options.ports.end(),
                  [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
  if (wanted.mapping == PortMapping::Sim && other_sim) {
    error =
        "--port=sim: only one port can lead to the simulated board, and a --comN=sim "
        "names another";
    return false;
  }
  port = wanted;
  return true;
}

std::string legacy_device(int index) { return platform::legacy_port_path(index); }

bool parse_host_options(int argc, const char* const* argv, HostOptions& options,
                        std::string& error) {
  return parse_host_options(
      argc, argv, [](const char*) { return std::optional<std::string>(); }, options, error);
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool parse_host_options(int argc, const char* const* argv, const EnvironmentLookup& environment,
                        HostOptions& options, std::string& error) {
  Parser parser{options, error};
  options.varnix_args.clear();
  if (argc > 0) options.varnix_args.emplace_back(argv[0]);
  // After a bad option the rest is still read, for a --report behind it; the
  // first reason is the one given.
  std::optional<std::string> first_error;
  for (int i = 1; i < argc; ++i) {
    const int taken = parser.take(argv[i]);
    if (taken < 0 && !first_error) first_error = error;
    if (taken == 0) options.varnix_args.emplace_back(argv[i]);
  }
  // The variables are read after a bad option too, for VARNIX_REPORT; the
  // command line's reason comes first.
  if (!parser.take_environment(environment) && !first_error) first_error = error;
  if (first_error) {
    error = *first_error;
    return false;
  }
  // Naming any port on the host's side means the user has said where the
  // board is: the other ports are left unattached rather than opening
  // unrelated legacy devices.
  for (int i = 0; i < host_port_count; ++i) {
    PortSpec& port = options.ports[static_cast<std::size_t>(i)];
    if (port.mapping == PortMapping::Legacy && parser.any_com) port.mapping = PortMapping::None;
    if (port.mapping == PortMapping::Legacy) port.device = legacy_device(i);
  }
  return parser.check_combination();
}

std::string host_help_text() {
  // The host's own device names, as a user there knows them.
  std::string text =
      "Usage: varnix [HOST OPTIONS] FILE[,addr]... [VARNIX OPTIONS]\n"
      "\n"
      "Host options (taken off the command line before VARNIX reads it):\n"
      "  --com1=SPEC .. --com4=SPEC  where COM1..COM4 lead: a host serial device\n"
      "                              (e.g. " +
      platform::example_port_path() +
      ") or 'sim' for the simulated\n"
      "                              board. Without any of them COM1..COM4 are\n"
      "                              " +
      platform::legacy_port_range() +
      " where a port is behind them (as\n"
      "                              --list-ports shows), opened only when used;\n"
      "                              once one is given, the ports not named are\n"
      "                              absent.\n"
      "  --port=SPEC                 where the port that the run uses leads (COM2,\n"
      "                              the one -pN names, COM1 with -pa): a device or\n"
      "                              'sim'; a --comN for the same port must agree\n"
      "  --sim-flash=FILE            the simulated board's FLASH (65536 bytes), loaded\n"
      "                              at the start (all FFh when FILE is missing) and\n"
      "                              saved at the end\n"
      "  --sim-start=rom|loader|app  the board waits in its ROM bootstrap loader\n"
      "                              (default), already runs its secondary loader,\n"
      "                              or runs its application (no loader answers)\n"
      "  --sim-reset-line=LINE       the board's reset pin is wired to LINE (dtr, rts,\n"
      "                              !dtr, !rts, as for --reset); a pulse of 1 ms or\n"
      "                              more resets it: into its ROM loader, or into the\n"
      "                              application once its FLASH was written\n"
      "  --sim-wiring=one|two        one-wire line with echo (default) or two wires\n"
      "  --sim-fault=NAME[,NAME...]  faults of the simulated board:\n";
  text += board::fault_help();
  if (!text.ends_with('\n')) text += '\n';
  text +=
      "  --sim-latency-ms=N          a USB-serial adapter before the simulated board:\n"
      "                              what the board sends, echoes included, reaches\n"
      "                              the PC in packets when its latency timer (N ms)\n"
      "                              runs out or 62 bytes are in (0: none, default)\n"
      "  --clock=real|virtual        virtual: only with the simulated board; the run\n"
      "                              takes no real time and the times it prints are\n"
      "                              what the run would take\n"
      "  --trace=FILE                record every byte on the wire each way, with its\n"
      "                              time, and every line setting and DTR/RTS change\n"
      "  --speaker-log=FILE          record the speaker: one line per change,\n"
      "                              '<microseconds> on <hz>' or '<microseconds> off'\n"
      "  --verify                    after a write, read back every stretch written\n"
      "                              and compare it with the image; a difference\n"
      "                              fails the run\n"
      "  --hex-lenient               load Intel HEX records whose checksum is wrong,\n"
      "                              as older files may need\n"
      "  --reset=HOW                 how the board gets into its ROM loader at the\n"
      "                              reset box: key (default: the operator resets it\n"
      "                              and presses a key), none (a fixture does it; no\n"
      "                              key wait), or dtr, rts, !dtr, !rts: VARNIX pulses\n"
      "                              the modem line wired to the reset pin (plain: the\n"
      "                              line asserted, the adapter's pin low, holds the\n"
      "                              chip in reset; !: the other polarity) and goes\n"
      "                              on as if a key had been pressed\n"
      "  --reset-ms=N                the length of that pulse (default 100 ms)\n"
      "  --after=reset|none          reset: once the operation has succeeded, pulse the\n"
      "                              reset line again to start the program (default\n"
      "                              none); needs --reset=LINE\n"
      "  --boot=LINE                 a boot-mode pin on the other modem line: held\n"
      "                              from before the reset pulse until 50 ms after it,\n"
      "                              released before --after=reset\n";
  text += memory_options_help();
  text += serial_options_help();
  text +=
      "  --charset=NAME              the character set of the output (UTF-8, KOI8-R,\n"
      "                              CP1251, CP866, ...); by default the locale's,\n"
      "                              UTF-8 in the C and POSIX locales\n"
      "  --report=FILE, --report=+FILE\n"
      "                              when the run ends, whichever way, write one JSON\n"
      "                              object about it to FILE, or (+FILE) append it as\n"
      "                              one line, whole, to FILE that other runs share\n"
      "                              (-: to standard output, after the run's own)\n"
      "  --station=NAME, --unit=ID   free text for the run record: the station of\n"
      "                              the line and the unit (board) programmed\n"
      "  --lock=SHA256               right after an input file (or -sFILE): the file\n"
      "                              must have this SHA-256, or the run ends before\n"
      "                              the reset box (exit 2)\n"
      "  --strict                    a script's safeguard: an option that VARNIX's\n"
      "                              command line calls invalid or a value it does\n"
      "                              not take ends the run before the banner (exit\n"
      "                              2); input data that the write cannot program\n"
      "                              (at FFFFh, at FFFEh after only FFh, run past\n"
      "                              FFFFh) or a HEX record of unknown type fails it\n"
      "                              before the reset box (exit 1). Without it each\n"
      "                              is said on stderr and the run goes on\n"
      "  --progress=FILE, --progress=fd:N\n"
      "                              one JSON line per step of the run as it begins\n"
      "                              and per mark of its progress bar (phase, done,\n"
      "                              total, time), and a last one with the exit code\n"
      "  --list-ports                list the host's serial ports and exit\n"
      "  --help                      this text\n"
      "  --version                   the version, and the commit it was built from\n"
      "\n"
      "Environment (a host option on the command line wins over its variable):\n"
      "  VARNIX_PORT=SPEC            as --port=SPEC\n"
      "  VARNIX_REPORT=FILE          as --report=FILE (+FILE appends)\n"
      "  VARNIX_STRICT=1             as --strict (0: off)\n"
      "\n"
      "An unknown host option, or one with a bad value, ends varnix with exit\n"
      "code 2, and so does a port that the run uses but that cannot work.\n"
      "VARNIX's own options: run 'varnix -h'.\n";
  return text;
}

}  // namespace varnix
