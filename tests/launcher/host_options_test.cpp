/*
 * Turns host command lines and a few environment variables into HostOptions and checks what is
 * taken, what is left in varnix_args for VARNIX itself, and what is refused with which message.
 * The tests hand argument lists to parse or parse_with, which put the program name in front and
 * return verdict, options and error text together in a Parsed. Refusals are largely tables of
 * cases whose message is compared by its beginning. The --port tests go on from the parsed options
 * to run_port_conflict and then run_port_spec, because the COM number that --port stands for
 * depends on VARNIX's own command line. The help text is held against lists of names and, at the
 * end, against the rows of host_option_rows.
 */
#include "programs/common/host_options.h"
#include "programs/varnix/host_ports.h"

#include "platform/host/port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {
namespace {

// After a refusal the tests look at ok and error alone; they read options from a parse that was
// taken.
struct Parsed {
  bool ok = false;
  HostOptions options;
  std::string error;
};

// The strings behind argv live in this function's own copy of args and end with it, so what a test
// reads from the result must have been copied during the parse. parse({"FIRM.HEX"}) hands over two
// arguments, "varnix" and the file.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varnix");
  std::vector<const char*> argv;
  // The pointers are taken after the insert above, which may move the strings and would leave
  // earlier pointers dangling.
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p;
  p.ok = parse_host_options(static_cast<int>(argv.size()), argv.data(), p.options, p.error);
  return p;
}

// Host options are taken out wherever they stand, here second and last of six arguments. The other
// four keep their order behind the program name, and switches with one dash or a slash pass
// through unread.
TEST(HostOptions, HandsOnEverythingElseInOrder) {
  const Parsed p = parse({"FIRM.HEX", "--com2=sim", "-d", "-x", "/m", "--clock=virtual"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.varnix_args,
            (std::vector<std::string>{"varnix", "FIRM.HEX", "-d", "-x", "/m"}));
  EXPECT_EQ(p.options.clock, platform::ClockKind::Virtual);
  EXPECT_EQ(p.options.action, HostAction::Run);
}

// With no --comN at all, each port falls back to its legacy device. Ports count from 0 here, so
// index 0 is COM1.
TEST(HostOptions, PortsWithoutAnyComOptionAreTheLegacyDevices) {
  const Parsed p = parse({"FIRM.HEX"});
  ASSERT_TRUE(p.ok);
  for (int i = 0; i < host_port_count; ++i) {
    EXPECT_EQ(p.options.ports[static_cast<std::size_t>(i)].mapping, PortMapping::Legacy);
    EXPECT_EQ(p.options.ports[static_cast<std::size_t>(i)].device, platform::legacy_port_path(i));
  }
  EXPECT_EQ(p.options.clock, platform::ClockKind::Real);
}

// One --comN is enough to end the legacy fallback for all four ports: those not named become None.
// The index is the COM number less one, so --com4 sets ports[3].
TEST(HostOptions, NamingOnePortLeavesTheOthersAbsent) {
  const Parsed p = parse({"--com2=/dev/ttyUSB0", "--com4=sim"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.ports[0].mapping, PortMapping::None);
  EXPECT_EQ(p.options.ports[1].mapping, PortMapping::Device);
  EXPECT_EQ(p.options.ports[1].device, "/dev/ttyUSB0");
  EXPECT_EQ(p.options.ports[2].mapping, PortMapping::None);
  EXPECT_EQ(p.options.ports[3].mapping, PortMapping::Sim);
  EXPECT_TRUE(p.options.has_sim_port());
}

TEST(HostOptions, SimulatedBoardSettings) {
  const Parsed p = parse({"--com2=sim", "--sim-flash=board.bin", "--sim-start=loader",
                          "--sim-wiring=two", "--trace=wire.txt", "--speaker-log=beeps.txt"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.sim.start, board::BoardState::SecondaryLoader);
  EXPECT_EQ(p.options.sim.wires, board::LineWires::TwoWire);
  EXPECT_EQ(p.options.sim_flash, std::filesystem::path("board.bin"));
  EXPECT_EQ(p.options.trace_file, std::filesystem::path("wire.txt"));
  EXPECT_EQ(p.options.speaker_log, std::filesystem::path("beeps.txt"));
  // All six arguments were host options, so VARNIX is left with its program name and nothing else.
  EXPECT_EQ(p.options.varnix_args, std::vector<std::string>{"varnix"});
}

TEST(HostOptions, AnAdaptersLatencyInFrontOfTheBoard) {
  // Without the option the board answers with no added latency.
  EXPECT_EQ(parse({"--com2=sim"}).options.sim.adapter_latency, 0);
  // The option is in milliseconds and the setting in nanoseconds, so 16 becomes 16'000'000. The
  // values 0 and 1000 are the two ends of the range; 1001 and -1 are among the refused values
  // further down.
  for (const auto& [value, nanos] :
       {std::pair{"0", 0LL}, std::pair{"16", 16'000'000LL}, std::pair{"1000", 1'000'000'000LL}}) {
    const Parsed p = parse({"--com2=sim", std::string("--sim-latency-ms=") + value});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.sim.adapter_latency, nanos) << value;
  }
}

// Both flags are off until given, and they count before the file name as well as after it.
TEST(HostOptions, ChecksOfTheWriteAndTheInput) {
  const Parsed none = parse({"FIRM.HEX"});
  EXPECT_FALSE(none.options.choices.verify);
  EXPECT_FALSE(none.options.choices.hex_lenient);
  const Parsed both = parse({"--verify", "FIRM.HEX", "--hex-lenient"});
  ASSERT_TRUE(both.ok) << both.error;
  EXPECT_TRUE(both.options.choices.verify);
  EXPECT_TRUE(both.options.choices.hex_lenient);
  EXPECT_EQ(both.options.varnix_args, (std::vector<std::string>{"varnix", "FIRM.HEX"}));
}

TEST(HostOptions, Actions) {
  EXPECT_EQ(parse({"--help"}).options.action, HostAction::Help);
  // A file name beside --list-ports does not turn the action back into a run.
  EXPECT_EQ(parse({"FIRM.HEX", "--list-ports"}).options.action, HostAction::ListPorts);
}

// A refusal must begin with the option at fault, so that the user sees which one to correct, and
// must stay on one line. Where two ports are simulated the fault lies with neither alone, and the
// message begins with the pattern --comN=sim.
TEST(HostOptions, BadValuesAreRefusedWithTheOptionNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* option;
  };
  const Case cases[] = {
      {{"--com2="}, "--com2"},
      {{"--com3"}, "--com3"},
      {{"--com2=sim", "--sim-start=ram"}, "--sim-start"},
      {{"--com2=sim", "--sim-wiring=three"}, "--sim-wiring"},
      {{"--com2=sim", "--sim-fault=no_such_fault"}, "--sim-fault"},
      {{"--com2=sim", "--clock=fast"}, "--clock"},
      {{"--com2=sim", "--sim-latency-ms="}, "--sim-latency-ms"},
      {{"--com2=sim", "--sim-latency-ms=16ms"}, "--sim-latency-ms"},
      {{"--com2=sim", "--sim-latency-ms=-1"}, "--sim-latency-ms"},
      {{"--com2=sim", "--sim-latency-ms=1001"}, "--sim-latency-ms"},
      {{"--com2=sim", "--sim-flash"}, "--sim-flash"},
      {{"--trace="}, "--trace"},
      {{"--help=me"}, "--help"},
      {{"--list-ports=all"}, "--list-ports"},
      {{"--verify=yes"}, "--verify"},
      {{"--hex-lenient=1"}, "--hex-lenient"},
      // The virtual clock cannot pace a real device, nor run without a board.
      {{"--clock=virtual"}, "--clock=virtual"},
      {{"--com2=/dev/ttyUSB0", "--com1=sim", "--clock=virtual"}, "--clock=virtual"},
      {{"--com1=sim", "--com2=sim"}, "--comN=sim"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    // The label is just the first argument, which several cases share, so the error text printed
    // below is what tells those cases apart. It also means that a case needs at least one
    // argument.
    EXPECT_FALSE(p.ok) << c.args.front();
    EXPECT_TRUE(p.error.starts_with(c.option)) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

TEST(HostOptions, AnyOtherDoubleDashArgumentIsRefusedWhole) {
  // Typos of host options, which VARNIX would drop with a warning and go on.
  for (const char* typo : {"--sim-flsh=typo.bin", "--comm2=/dev/ttyUSB0", "--com5=sim",
                           "--com0=sim", "--x", "--", "--COM2=sim", "--port"}) {
    // The other two arguments are good by themselves, so the refusal can come from the added one
    // alone. Among those are COM numbers just outside 1 to 4 and an option in capitals, as case
    // counts.
    const Parsed p = parse({"FIRM.HEX", "--com2=sim", typo});
    EXPECT_FALSE(p.ok) << typo;
    // --port is a known option that lacks its value, so its message is a different one and the
    // comparison below does not apply.
    if (std::string_view(typo) == "--port") {
      EXPECT_TRUE(p.error.starts_with("--port: needs a value")) << p.error;
      continue;
    }
    // The argument is repeated whole, value included: --com5=sim is reported as "--com5=sim", not
    // as "--com5".
    EXPECT_EQ(p.error, std::string("unknown host option ") + typo + "; 'varnix --help' lists them");
  }
}

// --port does not say which COM number it means; the index from VARNIX's command line decides. The
// same --port=/dev/ttyUSB0 answers for COM2 with index 1 and for COM3 with index 2, while -1
// stands for -pa and lands on COM1.
TEST(HostOptions, PortLeadsThePortThatTheRunUses) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int port_index;  // after VARNIX's command line; -1 from -pa
    int expected_index;
    PortMapping expected;
  };
  const Case cases[] = {
      {"default COM2", {"--port=/dev/ttyUSB0"}, 1, 1, PortMapping::Device},
      {"-p3", {"--port=/dev/ttyUSB0"}, 2, 2, PortMapping::Device},
      {"-pa: COM1", {"--port=sim"}, -1, 0, PortMapping::Sim},
      {"beside another port", {"--com1=/dev/ttyS0", "--port=sim"}, 1, 1, PortMapping::Sim},
      {"agreeing with --com2",
       {"--com2=/dev/ttyUSB0", "--port=/dev/ttyUSB0"},
       1,
       1,
       PortMapping::Device},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.error;
    const std::string error = run_port_conflict(p.options, c.port_index);
    // An empty text means that there is no conflict. The mapping is looked at only after that, and
    // a failure here ends the whole test, later cases included.
    ASSERT_EQ(error, "") << c.what;
    EXPECT_EQ(run_port_spec(p.options, c.port_index, c.expected_index).mapping, c.expected)
        << c.what;
    for (int i = 0; i < host_port_count; ++i) {
      // With --port as the only argument the remaining ports must be absent. The cases with a
      // --comN beside it are skipped, since that option may give another port a mapping of its
      // own.
      if (i == c.expected_index || c.args.size() > 1) continue;
      EXPECT_EQ(run_port_spec(p.options, c.port_index, i).mapping, PortMapping::None)
          << c.what << " COM" << i + 1;
    }
  }
}

// These lines parse, because a clash shows only once the run's port is known; run_port_conflict is
// what refuses them. In the last case both options say sim and still clash: --com1 is index 0 and
// the run uses index 1, which would make two simulated ports.
TEST(HostOptions, PortThatDisagreesWithAComOptionIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int port_index;
    const char* error_start;
  };
  const Case cases[] = {
      {{"--com2=/dev/ttyUSB1", "--port=/dev/ttyUSB0"},
       1,
       "--port=/dev/ttyUSB0 and --com2=/dev/ttyUSB1"},
      {{"--com1=sim", "--port=/dev/ttyUSB0"}, -1, "--port=/dev/ttyUSB0 and --com1=sim"},
      {{"--com1=sim", "--port=sim"}, 1, "--port=sim: only one port"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    const std::string error = run_port_conflict(p.options, c.port_index);
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.args.front() << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The simulated board may come from --port as well as from a --comN. A real device on --port is
// refused even though COM1 is simulated.
TEST(HostOptions, VirtualClockWithPort) {
  EXPECT_TRUE(parse({"--port=sim", "--clock=virtual"}).ok);
  const Parsed device = parse({"--port=/dev/ttyUSB0", "--com1=sim", "--clock=virtual"});
  EXPECT_FALSE(device.ok);
  EXPECT_TRUE(device.error.starts_with("--clock=virtual")) << device.error;
}

// The exclamation mark becomes the second member of the wiring, so !rts gives true and a plain dtr
// gives false. The host's reset line and the one the simulated board listens to are separate
// options, set alike here.
TEST(HostOptions, ResetByAModemLine) {
  const Parsed p = parse({"FIRM.HEX", "--reset=!rts", "--reset-ms=250", "--after=reset",
                          "--boot=dtr", "--com2=sim", "--sim-reset-line=!rts", "--sim-start=app"});
  ASSERT_TRUE(p.ok) << p.error;
  const ResetOptions& reset = p.options.reset;
  EXPECT_EQ(reset.mode, ResetMode::Line);
  EXPECT_EQ(reset.line, (platform::ModemWiring{platform::ModemLine::Rts, true}));
  // The option counts milliseconds and the pulse is kept in nanoseconds.
  EXPECT_EQ(reset.pulse, 250 * platform::nanos_per_ms);
  EXPECT_TRUE(reset.after);
  EXPECT_EQ(reset.boot, (platform::ModemWiring{platform::ModemLine::Dtr, false}));
  EXPECT_EQ(p.options.sim.reset_line, (platform::ModemWiring{platform::ModemLine::Rts, true}));
  EXPECT_EQ(p.options.sim.start, board::BoardState::App);
  EXPECT_EQ(p.options.varnix_args, (std::vector<std::string>{"varnix", "FIRM.HEX"}));
}

// Leaving --reset out must give the same result as --reset=key, in the pulse and the other
// settings too.
TEST(HostOptions, ResetDefaultsToTheKeyAndAHundredMilliseconds) {
  for (const auto& args : {std::vector<std::string>{"FIRM.HEX"},
                           std::vector<std::string>{"FIRM.HEX", "--reset=key"}}) {
    const Parsed p = parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.reset.mode, ResetMode::Key);
    EXPECT_EQ(p.options.reset.pulse, 100 * platform::nanos_per_ms);
    EXPECT_FALSE(p.options.reset.after);
    EXPECT_FALSE(p.options.reset.boot);
  }
  // --after=none asks for no pulse, so it is taken without a modem line; --after=reset is not.
  EXPECT_EQ(parse({"--reset=none", "--after=none"}).options.reset.mode, ResetMode::None);
}

// The pulse may last from 1 to 10000 ms, and the cases try 0 and 10001, just outside. --reset-ms,
// --boot and --after=reset need a modem line in --reset, whether that option is left out or set to
// key or none. Inverting does not make a line another one, so --boot=!dtr still collides with
// --reset=dtr.
TEST(HostOptions, ResetOptionsThatCannotWorkAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // how the reason begins
  };
  const Case cases[] = {
      {{"--reset=dsr"}, "--reset: expected dtr, rts, !dtr or !rts, not 'dsr'"},
      {{"--reset="}, "--reset: needs a value"},
      {{"--reset=dtr", "--reset-ms=0"}, "--reset-ms: expected milliseconds from 1 to 10000"},
      {{"--reset=dtr", "--reset-ms=10001"}, "--reset-ms: expected milliseconds from 1 to 10000"},
      {{"--reset=dtr", "--reset-ms=5s"}, "--reset-ms: expected milliseconds"},
      {{"--reset=dtr", "--after=start"}, "--after: expected reset or none"},
      {{"--after=reset"}, "--after=reset: needs --reset=LINE"},
      {{"--reset=none", "--after=reset"}, "--after=reset: needs --reset=LINE"},
      {{"--reset=key", "--boot=rts"}, "--boot: needs --reset=LINE"},
      {{"--reset-ms=200"}, "--reset-ms: needs --reset=LINE"},
      {{"--reset=dtr", "--boot=!dtr"}, "--boot: needs the other modem line than --reset=dtr"},
      {{"--com2=sim", "--sim-reset-line=cts"}, "--sim-reset-line: expected dtr, rts"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << c.args.front();
    EXPECT_TRUE(p.error.starts_with(c.error)) << p.error;
  }
}

// Unlike the reset pulse, the debounce may be 0, which must not be mistaken for a value left out:
// that gives 50 ms.
TEST(HostOptions, AStartSwitchAndItsDebounce) {
  const Parsed p = parse({"FIRM.HEX", "--start-line=!dcd", "--debounce-ms=0", "--port=sim",
                          "--sim-lid=socket.lid", "--sim-new-board"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.start.line, (platform::StartLine{platform::StatusLine::Dcd, true}));
  EXPECT_EQ(p.options.start.debounce, 0);
  EXPECT_EQ(p.options.sim.lid_file, std::filesystem::path("socket.lid"));
  EXPECT_TRUE(p.options.sim.new_board);
  const Parsed plain = parse({"FIRM.HEX"});
  // No line set means that no start switch was asked for, though the debounce already holds its
  // default.
  EXPECT_FALSE(plain.options.start.line);
  EXPECT_EQ(plain.options.start.debounce, 50 * platform::nanos_per_ms);
  EXPECT_FALSE(plain.options.sim.lid_file);

  struct Case {
    std::vector<std::string> args;
    const char* error;  // how the reason begins
  };
  // One exclamation mark inverts a line and a second is refused. --debounce-ms alone is refused
  // too, even with a value in range.
  const Case refused[] = {
      {{"--start-line=rts"}, "--start-line: expected cts, dsr, dcd or ri"},
      {{"--start-line=!!cts"}, "--start-line: expected cts, dsr, dcd or ri"},
      {{"--start-line=cts", "--debounce-ms=10001"},
       "--debounce-ms: expected milliseconds from 0 to 10000"},
      {{"--debounce-ms=20"}, "--debounce-ms: needs --start-line=LINE"},
  };
  for (const Case& c : refused) {
    const Parsed r = parse(c.args);
    EXPECT_FALSE(r.ok) << c.args.front();
    EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
  }
}

// The last name, varnix -h, is not a host option but the pointer to VARNIX's own help.
TEST(HostOptions, HelpNamesEveryOptionAndPointsToVarnixOwnHelp) {
  const std::string help = host_help_text();
  for (const char* name :
       {"--com1",        "--com4",      "--port",           "--sim-flash",  "--sim-start",
        "--sim-wiring",  "--sim-fault", "--sim-latency-ms", "--clock",      "--trace",
        "--speaker-log", "--verify",    "--hex-lenient",    "--list-ports", "--help",
        "--reset",       "--reset-ms",  "--after",          "--boot",       "--sim-reset-line",
        "varnix -h"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

// ------------------------------------------- scripts and the run record

TEST(HostOptions, StrictStationAndUnit) {
  // Station and unit have no default text: not given is kept apart from any value.
  const Parsed none = parse({"FIRM.HEX"});
  EXPECT_FALSE(none.options.strict);
  EXPECT_EQ(none.options.station, std::nullopt);
  EXPECT_EQ(none.options.unit, std::nullopt);
  // The unit is written as two literals because a hexadecimal escape takes all the hex digits that
  // follow it, and "\xff42" in one piece would be read as a single escape.
  const Parsed p = parse({"--strict", "--station=line 3", "FIRM.HEX",
                          "--unit=SN\xff"
                          "42"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.strict);
  EXPECT_EQ(p.options.station, "line 3");
  EXPECT_EQ(p.options.unit,
            "SN\xff"
            "42");  // free text, any bytes
  EXPECT_EQ(p.options.varnix_args, (std::vector<std::string>{"varnix", "FIRM.HEX"}));
  // These messages are compared whole. A value left empty and a missing equals sign get the same
  // wording, with the option's own name in it.
  EXPECT_EQ(parse({"--strict=1"}).error, "--strict: takes no value");
  EXPECT_EQ(parse({"--station="}).error, "--station: needs a value (--station=...)");
  EXPECT_EQ(parse({"--unit"}).error, "--unit: needs a value (--unit=...)");
}

using Environment = std::map<std::string, std::string>;

// Works as parse does, but with variables from a map, so that the result does not depend on the
// environment the tests are started in.
Parsed parse_with(std::vector<std::string> args, const Environment& environment) {
  args.insert(args.begin(), "varnix");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // A name not in the map gives nullopt, while one that maps to "" gives an empty text, as the
  // case empty_is_unset needs. The map is held by reference, so the lookup is good only during
  // this call.
  const auto lookup = [&environment](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  Parsed p;
  p.ok = parse_host_options(static_cast<int>(argv.size()), argv.data(), lookup, p.options, p.error);
  return p;
}

// The cases below fill these members by position, so a new member or another order means going
// through the whole table. An empty run_port or report means that the option must stay unset.
struct EnvironmentCase {
  std::string name;
  Environment environment;
  std::vector<std::string> args;
  std::optional<PortSpec> run_port;
  std::optional<std::string> report;  // as given, '+' included
  bool strict = false;
  std::string error;  // empty: taken
};
// GoogleTest finds this through the namespace of EnvironmentCase and prints the name on a failure;
// without it the bytes of the struct would be printed.
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class EnvironmentDefaults : public ::testing::TestWithParam<EnvironmentCase> {};

// The error is compared whole, and as empty for a case that must be taken. A refused case ends
// there, as its options are not meant to be used.
TEST_P(EnvironmentDefaults, StandForTheirOptionsUnlessTheCommandLineGivesThem) {
  const EnvironmentCase& c = GetParam();
  const Parsed p = parse_with(c.args, c.environment);
  EXPECT_EQ(p.error, c.error);
  if (!c.error.empty()) return;
  // Stops the case when just one side has a port, so that the lines below do not read an empty
  // optional.
  ASSERT_EQ(p.options.run_port.has_value(), c.run_port.has_value());
  if (c.run_port) {
    EXPECT_EQ(p.options.run_port->mapping, c.run_port->mapping);
    EXPECT_EQ(p.options.run_port->device, c.run_port->device);
  }
  std::optional<std::string> report;
  // Puts the report back into the form it was given in, so that one comparison covers file and
  // append flag: runs.jsonl with report_append set becomes "+runs.jsonl".
  if (p.options.report_file)
    report = (p.options.report_append ? "+" : "") + p.options.report_file->string();
  EXPECT_EQ(report, c.report);
  EXPECT_EQ(p.options.strict, c.strict);
}

// The device stays empty for the simulated board, and the test compares it along with the mapping.
const PortSpec sim_port{PortMapping::Sim, {}};
const PortSpec usb_port{PortMapping::Device, "/dev/ttyUSB0"};

// A variable gives way to its option, but VARNIX_STRICT=0 does not undo --strict. A port from a
// variable must pass the same checks as --port, so a device with the virtual clock is refused in
// the words used for the options.
INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentDefaults,
    ::testing::Values(
        EnvironmentCase{"none", {}, {"FIRM.HEX"}, {}, {}, false, ""},
        EnvironmentCase{
            "port", {{"VARNIX_PORT", "/dev/ttyUSB0"}}, {"FIRM.HEX"}, usb_port, {}, false, ""},
        EnvironmentCase{"port_sim_for_the_virtual_clock",
                        {{"VARNIX_PORT", "sim"}},
                        {"FIRM.HEX", "--clock=virtual"},
                        sim_port,
                        {},
                        false,
                        ""},
        EnvironmentCase{"command_line_port_wins",
                        {{"VARNIX_PORT", "/dev/ttyUSB0"}},
                        {"--port=sim", "FIRM.HEX"},
                        sim_port,
                        {},
                        false,
                        ""},
        EnvironmentCase{"report",
                        {{"VARNIX_REPORT", "+runs.jsonl"}},
                        {"FIRM.HEX"},
                        {},
                        "+runs.jsonl",
                        false,
                        ""},
        EnvironmentCase{"command_line_report_wins",
                        {{"VARNIX_REPORT", "+runs.jsonl"}},
                        {"--report=mine.json"},
                        {},
                        "mine.json",
                        false,
                        ""},
        EnvironmentCase{"strict", {{"VARNIX_STRICT", "1"}}, {}, {}, {}, true, ""},
        EnvironmentCase{"strict_off", {{"VARNIX_STRICT", "0"}}, {}, {}, {}, false, ""},
        EnvironmentCase{"strict_on_the_command_line_too",
                        {{"VARNIX_STRICT", "0"}},
                        {"--strict"},
                        {},
                        {},
                        true,
                        ""},
        EnvironmentCase{"empty_is_unset",
                        {{"VARNIX_PORT", ""}, {"VARNIX_REPORT", ""}, {"VARNIX_STRICT", ""}},
                        {},
                        {},
                        {},
                        false,
                        ""},
        EnvironmentCase{"bad_strict",
                        {{"VARNIX_STRICT", "yes"}},
                        {},
                        {},
                        {},
                        false,
                        "VARNIX_STRICT: expected 1 or 0, not 'yes'"},
        EnvironmentCase{"bad_report",
                        {{"VARNIX_REPORT", "+"}},
                        {},
                        {},
                        {},
                        false,
                        "VARNIX_REPORT: needs a file after '+'"},
        EnvironmentCase{"port_checked_like_the_option",
                        {{"VARNIX_PORT", "/dev/ttyUSB0"}},
                        {"--clock=virtual"},
                        {},
                        {},
                        false,
                        "--clock=virtual: works only with the simulated board (--comN=sim or "
                        "--port=sim)"},
        // A bad option on the command line is the reason given, not a variable.
        EnvironmentCase{"command_line_error_first",
                        {{"VARNIX_STRICT", "yes"}},
                        {"--bogus"},
                        {},
                        {},
                        false,
                        "unknown host option --bogus; 'varnix --help' lists them"}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique in the table and made of
      // letters, digits and underscores.
      return param_info.param.name;
    });

// The options that take a value are looked for together with the word that stands for it, so the
// bare name in the help is not enough.
TEST(HostOptions, HelpNamesTheNewOptionsAndTheVariables) {
  const std::string help = host_help_text();
  for (const char* name : {"--strict", "--station=NAME", "--unit=ID", "VARNIX_PORT=SPEC",
                           "VARNIX_REPORT=FILE", "VARNIX_STRICT=1"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// A host option given again is noted, its last value counting; --strict
// refuses the run for it. Options that add to what they set may come again.
TEST(HostOptions, AnOptionGivenTwiceIsNotedAndRefusedWhenStrict) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> notes;
  };
  // There is one note for each repetition after the first, so --verify three times gives two. Two
  // different --comN options are no repetition, and --sim-fault adds to what it sets.
  const Case cases[] = {
      {{"--reset=dtr", "--reset=none"},
       {"--reset is given more than once; the last one, --reset=none, counts"}},
      {{"--verify", "--verify", "--verify"},
       {"--verify is given more than once; the last one, --verify, counts",
        "--verify is given more than once; the last one, --verify, counts"}},
      {{"--sim-fault=silent", "--sim-fault=frame-fe"}, {}},
      {{"--com1=sim", "--com2=/dev/null"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("FIRM.HEX");
    const Parsed p = parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.notes, c.notes) << c.args.front();
    // --strict comes last here and must still refuse what was repeated before it. The cases
    // without notes have to pass with it.
    args.push_back("--strict");
    const Parsed strict = parse(args);
    EXPECT_EQ(strict.ok, c.notes.empty()) << c.args.front();
    if (!c.notes.empty()) {
      EXPECT_EQ(strict.error,
                "--strict: a host option is given more than once (said above); nothing was run");
    }
  }
  // The later value counts whichever it is: in the first case above none came last, here key does.
  EXPECT_EQ(parse({"--reset=none", "--reset=key"}).options.reset.mode, ResetMode::Key);
}

// The help is made from the rows: every row is named in it, and every
// option it names is a row.
TEST(HostOptions, TheHelpAndTheRowsNameTheSameOptions) {
  const std::string help = host_help_text();
  std::set<std::string> in_help;
  // Collects each name after a double dash, up to the first character that is not a small letter,
  // a digit or a dash. A capital ends it, so "--comN" is collected as "--com". For a name that
  // ends the text, end is npos and substr stops at the end of the string.
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    const std::size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
    in_help.insert(help.substr(at, end - at));
  }
  in_help.erase("--com");   // "a --comN for the same port"
  in_help.erase("--com4");  // told of in the label of --com1
  std::set<std::string> rows;
  for (const OptionRow<HostOptions>& row : host_option_rows()) rows.insert(row.name);
  // --com2 to --com4 have rows of their own, but the help covers them in the label of --com1, so
  // they are taken out before the two sets are compared.
  rows.erase("--com2");
  rows.erase("--com3");
  rows.erase("--com4");
  EXPECT_EQ(in_help, rows);
}

}  // namespace
}  // namespace varnix
