/*
 * Splits the command line in two: recognised arguments set fields of HostOptions, the rest are
 * copied in order for VARNIX's own parser. parse_host_options passes each argument to one Parser,
 * whose take() picks a handler by name; a handler stores the value or leaves a reason in the
 * shared error string, which stops the walk. Ports are resolved after the last argument, since a
 * later --comN changes what the unnamed ones mean, and the check of combinations then works on the
 * resolved ports.
 */
#include "app/host_options.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace varnix {

namespace {

constexpr std::string_view option_prefix = "--";
constexpr std::string_view sim_spec = "sim";

// Holds references to the caller's options and error, so it must not outlive them. Its handlers
// share one contract: true when the option was stored, false with error filled by fail().
struct Parser {
  HostOptions& options;
  std::string& error;
  bool any_com = false;

  // Returns false so that a handler can report and leave in one statement. A bare --clock yields
  // "--clock: needs a value (--clock=...)".
  bool fail(std::string_view option, std::string_view why) {
    error = std::string(option) + ": " + std::string(why);
    return false;
  }

  // Refuses a missing value and an empty one alike, so --clock and --clock= both fail. After true,
  // callers may dereference value.
  bool need_value(std::string_view option, const std::optional<std::string_view>& value) {
    if (value && !value->empty()) return true;
    return fail(option, "needs a value (" + std::string(option) + "=...)");
  }

  // Tests presence, not content: --help= fails because an empty value still counts as given.
  bool no_value(std::string_view option, const std::optional<std::string_view>& value) {
    if (!value) return true;
    return fail(option, "takes no value");
  }

  // Parsing goes on after this, so a bad value later in the line still fails the parse, and of
  // --help and --list-ports the later one wins.
  bool action(HostAction wanted, std::string_view option,
              const std::optional<std::string_view>& value) {
    if (!no_value(option, value)) return false;
    options.action = wanted;
    return true;
  }

  bool com(int index, std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    any_com = true;
    // The index is zero-based, --com1 being 0. The whole spec is replaced, so a repeated --com1
    // keeps its last value.
    PortSpec& port = options.ports[static_cast<std::size_t>(index)];
    if (*value == sim_spec) {
      port = {PortMapping::Sim, {}};
    } else {
      port = {PortMapping::Device, std::string(*value)};
    }
    return true;
  }

  // Accepted without a simulated port too; check_combination does not look at it.
  bool sim_start(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value == "rom") {
      options.sim.start = board::StartState::RomLoader;
    } else if (*value == "loader") {
      options.sim.start = board::StartState::SecondaryLoader;
    } else {
      return fail(option, "expected rom or loader, not '" + std::string(*value) + "'");
    }
    return true;
  }

  bool sim_wiring(std::string_view option, const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    if (*value == "one") {
      options.sim.wiring = board::Wiring::OneWire;
    } else if (*value == "two") {
      options.sim.wiring = board::Wiring::TwoWire;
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

  // A filled target is what marks the option as given; the file itself is not touched here.
  bool path(std::optional<std::filesystem::path>& target, std::string_view option,
            const std::optional<std::string_view>& value) {
    if (!need_value(option, value)) return false;
    target = std::filesystem::path(std::string(*value));
    return true;
  }

  // 1: taken as a host option, 0: not one of ours, -1: bad value.
  int take(std::string_view argument) {
    if (!argument.starts_with(option_prefix)) return 0;
    // The first '=' separates, so --trace=a=b.log gives the value a=b.log. Without one, find
    // returns npos, substr takes the whole argument as the name and value stays unset.
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = argument.substr(equals + 1);

    for (int i = 0; i < host_port_count; ++i) {
      // Exact match: with four ports, --com5 fits none, reaches the final return 0 and is handed
      // on to VARNIX.
      if (name == "--com" + std::to_string(i + 1)) return com(i, name, value) ? 1 : -1;
    }
    using Handler = std::function<bool()>;
    // The handlers capture name and value by reference, which holds because they run before take()
    // returns. A new option needs a row here.
    const std::pair<std::string_view, Handler> handlers[] = {
        {"--sim-flash", [&] { return path(options.sim_flash, name, value); }},
        {"--sim-start", [&] { return sim_start(name, value); }},
        {"--sim-wiring", [&] { return sim_wiring(name, value); }},
        {"--sim-fault", [&] { return sim_fault(name, value); }},
        {"--clock", [&] { return clock(name, value); }},
        {"--trace", [&] { return path(options.trace_file, name, value); }},
        {"--speaker-log", [&] { return path(options.speaker_log, name, value); }},
        {"--list-ports", [&] { return action(HostAction::ListPorts, name, value); }},
        {"--help", [&] { return action(HostAction::Help, name, value); }},
    };
    for (const auto& [option, handler] : handlers) {
      if (name == option) return handler() ? 1 : -1;
    }
    return 0;
  }

  bool check_combination() {
    const auto sims =
        std::count_if(options.ports.begin(), options.ports.end(),
                      [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
    if (sims > 1) return fail("--comN=sim", "only one port can lead to the simulated board");
    if (options.clock == platform::ClockKind::Virtual && sims == 0) {
      return fail("--clock=virtual", "works only with the simulated board (--comN=sim)");
    }
    if (options.clock == platform::ClockKind::Virtual) {
      // A Sim port exists at this point, so any_com was set and no Legacy port is left to refuse.
      // --com1=sim --com2=/dev/ttyUSB0 --clock=virtual ends here.
      for (const PortSpec& port : options.ports) {
        if (port.mapping == PortMapping::Device) {
          return fail("--clock=virtual", "cannot drive a host serial device (" + port.device + ")");
        }
      }
    }
    return true;
  }
};

}  // namespace

bool HostOptions::has_sim_port() const {
  return std::any_of(ports.begin(), ports.end(),
                     [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
}

std::string legacy_device(int index) { return "/dev/ttyS" + std::to_string(index); }

bool parse_host_options(int argc, const char* const* argv, HostOptions& options,
                        std::string& error) {
  Parser parser{options, error};
  // Only the argument list is cleared; the other fields keep the caller's values as defaults.
  options.varnix_args.clear();
  // argc may be 0, and then argv[0] is no string to copy.
  if (argc > 0) options.varnix_args.emplace_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const int taken = parser.take(argv[i]);
    if (taken < 0) return false;
    if (taken == 0) options.varnix_args.emplace_back(argv[i]);
  }
  // Naming any port on the host's side means the user has said where the
  // board is: the other ports are left unattached rather than opening
  // unrelated legacy devices.
  for (int i = 0; i < host_port_count; ++i) {
    PortSpec& port = options.ports[static_cast<std::size_t>(i)];
    // With --com2=sim alone, ports 0, 2 and 3 become None. With no --comN they stay Legacy and get
    // /dev/ttyS0 to /dev/ttyS3.
    if (port.mapping == PortMapping::Legacy && parser.any_com) port.mapping = PortMapping::None;
    if (port.mapping == PortMapping::Legacy) port.device = legacy_device(i);
  }
  return parser.check_combination();
}

std::string host_help_text() {
  std::string text =
      "Usage: varnix [HOST OPTIONS] FILE[,addr]... [VARNIX OPTIONS]\n"
      "\n"
      "Host options (taken off the command line before VARNIX reads it):\n"
      "  --com1=SPEC .. --com4=SPEC  where COM1..COM4 lead: a host serial device\n"
      "                              (e.g. /dev/ttyUSB0) or 'sim' for the simulated\n"
      "                              board. Without any of them COM1..COM4 are\n"
      "                              /dev/ttyS0..3 where a port is behind them (as\n"
      "                              --list-ports shows), opened only when used;\n"
      "                              once one is given, the ports not named are\n"
      "                              absent.\n"
      "  --sim-flash=FILE            the simulated board's FLASH (65536 bytes), loaded\n"
      "                              at the start (all FFh when FILE is missing) and\n"
      "                              saved at the end\n"
      "  --sim-start=rom|loader      the board waits in its ROM bootstrap loader\n"
      "                              (default) or already runs its secondary loader\n"
      "  --sim-wiring=one|two        one-wire line with echo (default) or two wires\n"
      "  --sim-fault=NAME[,NAME...]  faults of the simulated board:\n";
  text += board::fault_help();
  // Keeps --clock on a line of its own whether or not the fault list ends with a newline.
  if (!text.ends_with('\n')) text += '\n';
  text +=
      "  --clock=real|virtual        virtual: only with the simulated board; the run\n"
      "                              takes no real time and the times it prints are\n"
      "                              what the run would take\n"
      "  --trace=FILE                record every byte on the wire each way, with its\n"
      "                              time, and every line setting and DTR/RTS change\n"
      "  --speaker-log=FILE          record the speaker: one line per change,\n"
      "                              '<microseconds> on <hz>' or '<microseconds> off'\n"
      "  --list-ports                list the host's serial ports and exit\n"
      "  --help                      this text\n"
      "\n"
      "A host option with a bad value ends varnix with exit code 2.\n"
      "VARNIX's own options: run 'varnix -h'.\n";
  return text;
}

}  // namespace varnix
