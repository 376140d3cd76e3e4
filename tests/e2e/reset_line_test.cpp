// Runs with nobody at the keyboard: VARNIX resets the simulated board through
// the modem line wired to its reset pin (--reset), and starts it again after
// the write (--after=reset).

#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/e2e_fixture.h"
#include "tests/support/wire_trace_events.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The option that writes the trace and the functions that read it share this name.
constexpr const char* trace_file = "wire.txt";

using testing::TraceEvent;

class ResetByLine : public E2eTest {
 protected:
  // A run started in the application, with no key on standard input.
  RunResult run_unattended(std::vector<std::string> args) const {
    // The input file comes first and the common options last, with the test's own options between
    // them.
    args.insert(args.begin(), "FIRM.HEX");
    args.insert(args.end(), {"--sim-start=app", std::string("--trace=") + trace_file, "-q"});
    // With empty input no key can arrive, so a run that gets past the reset box does so because of
    // its --reset option.
    return run_sim(args, "");
  }

  std::vector<TraceEvent> trace() const {
    std::ifstream in(path(trace_file));
    return testing::trace_events(in);
  }

  std::vector<testing::TraceNote> trace_notes() const {
    std::ifstream in(path(trace_file));
    return testing::read_wire_trace(in).notes;
  }

  std::string trace_text() const {
    const Bytes bytes = read(trace_file);
    return {bytes.begin(), bytes.end()};
  }
};

// The modem-line events of the trace, and the time of its first byte sent.
struct LineEvents {
  std::vector<TraceEvent> lines;
  // Stays -1 when nothing was sent. A test that wants the pulse to end before the first byte then
  // fails, since no time in the trace lies below that.
  double first_tx = -1;
};

LineEvents line_events(const std::vector<TraceEvent>& events) {
  LineEvents found;
  for (const TraceEvent& event : events) {
    // An event gives the state of both lines and begins with DTR, so a change of RTS is caught
    // here too.
    if (event.what.starts_with("DTR")) found.lines.push_back(event);
    if (event.what.starts_with("TX") && found.first_tx < 0) found.first_tx = event.us;
  }
  return found;
}

// A plain name means that the line at 1 holds the board in reset, and a "!" in front that the line
// at 0 does. The trace texts follow from that: with !dtr, held is "DTR 0" and released is "DTR 1".
struct WiringCase {
  const char* name;
  const char* wiring;  // as --reset and --sim-reset-line take it
  const char* line;    // the line pulsed
  // The trace lines of the pulse: held, then released.
  const char* held;
  const char* released;
};
void PrintTo(const WiringCase& c, std::ostream* os) { *os << c.name; }

class EachWiring : public ResetByLine, public ::testing::WithParamInterface<WiringCase> {};

TEST_P(EachWiring, TheWriteSucceedsWithNoKeyAndTheTraceShowsThePulseBeforeTheProbe) {
  const WiringCase& c = GetParam();
  // The program and the simulated board get the same wiring, so the pulse reaches the reset pin
  // with the right polarity.
  const RunResult r = run_unattended(
      {std::string("--reset=") + c.wiring, std::string("--sim-reset-line=") + c.wiring});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  EXPECT_EQ(r.err, "");
  // The box is printed as ever; the run goes on as if a key had been pressed.
  EXPECT_NE(find_after(r.out, "Поиск bootstrap loader ... завершен",
                       r.out.find("Please RESET controller and press ANYKEY...")),
            std::string::npos)
      << r.out;

  const LineEvents events = line_events(trace());
  std::optional<double> held;
  std::optional<double> released;
  for (const TraceEvent& event : events.lines) {
    // The pulse is the first held state and the first released state after it. A released state
    // seen earlier, before any pulse, is not taken for its end.
    if (event.what == c.held && !held) held = event.us;
    if (event.what == c.released && held && !released) released = event.us;
  }
  ASSERT_TRUE(held && released) << trace_text();
  // 100 ms, the length when --reset-ms is not given.
  EXPECT_DOUBLE_EQ(*released - *held, 100000.0);
  // The chip must be out of reset before the probe's first byte goes out, or it could not hear it.
  EXPECT_LT(*released, events.first_tx);
  // Character 4 is the digit after "DTR ". If it differs between held and released, DTR was
  // pulsed; for rts it is 1 in both, so the note must name RTS.
  EXPECT_THAT(trace_text(),
              HasSubstr(std::string("# reset pulse on ") +
                        (c.held[0] == 'D' && c.released[4] != c.held[4] ? "DTR" : "RTS")));
}

// The names become parts of the test names, where GoogleTest takes no "!", hence not_dtr for !dtr.
INSTANTIATE_TEST_SUITE_P(Cases, EachWiring,
                         ::testing::Values(
                             // link_open raises DTR and RTS; the reset line stays released.
                             WiringCase{"dtr", "dtr", "DTR", "DTR 1 RTS 1", "DTR 0 RTS 1"},
                             WiringCase{"rts", "rts", "RTS", "DTR 1 RTS 1", "DTR 1 RTS 0"},
                             WiringCase{"not_dtr", "!dtr", "DTR", "DTR 0 RTS 1", "DTR 1 RTS 1"},
                             WiringCase{"not_rts", "!rts", "RTS", "DTR 1 RTS 0", "DTR 1 RTS 1"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Two wirings that do not agree: reset is what the program is told and board is how the simulated
// board is really wired.
struct MismatchCase {
  const char* name;
  const char* reset;
  const char* board;
  const char* hint;  // the diagnosis' last line begins with it
};
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class WrongWiring : public ResetByLine, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(WrongWiring, TheProbeFailsAndTheDiagnosisNamesTheLinePulsed) {
  const MismatchCase& c = GetParam();
  // The pulse goes out as told but does not reset this board, which stays in its application and
  // does not answer the probe.
  const RunResult r = run_unattended(
      {std::string("--reset=") + c.reset, std::string("--sim-reset-line=") + c.board});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Поиск bootstrap loader ... неудачно"));
  EXPECT_THAT(r.err, HasSubstr("only the echo of the byte sent came back"));
  EXPECT_THAT(r.err, HasSubstr(c.hint)) << r.err;
  // A failed probe must leave the FLASH blank.
  EXPECT_EQ(board_flash(), blank_image());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongWiring,
    ::testing::Values(
        MismatchCase{"the_other_line", "dtr", "rts",
                     "varnix: the board was reset by a 100 ms pulse on DTR (--reset=dtr) and its "
                     "ROM loader did not answer after it: if the reset pin is on the other line "
                     "try --reset=rts, for the other polarity --reset=!dtr, or a longer pulse, "
                     "--reset-ms=500\n"},
        MismatchCase{"the_other_polarity", "rts", "!rts",
                     "pulse on RTS (--reset=rts) and its ROM loader did not answer after it: if "
                     "the reset pin is on the other line try --reset=dtr, for the other polarity "
                     "--reset=!rts"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ResetByLine, ABoardInItsApplicationWithoutResetFailsAsASilentChip) {
  // Without --reset nothing brings the board out of its application, and since no line was pulsed
  // the diagnosis must not bring the option up.
  const RunResult r = run_sim({"FIRM.HEX", "--sim-start=app", "-q"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Поиск bootstrap loader ... неудачно"));
  EXPECT_THAT(r.err, HasSubstr("only the echo of the byte sent came back"));
  EXPECT_THAT(r.err, Not(HasSubstr("--reset")));
}

TEST_F(ResetByLine, AfterResetPulsesOnceMoreOnceTheCheckedWriteHasSucceeded) {
  const RunResult r =
      run_unattended({"--reset=dtr", "--sim-reset-line=dtr", "--after=reset", "--verify"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<TraceEvent> events = trace();
  // Overwritten by each byte received, so it ends as the time of the last one, which with --verify
  // comes from the check.
  double last_rx = 0;
  for (const TraceEvent& event : events)
    if (event.what.starts_with("RX")) last_rx = event.us;
  std::vector<double> held;
  std::vector<double> released;
  for (const TraceEvent& event : line_events(events).lines) {
    // This state holds the board in reset when DTR is the reset line, and the next one releases
    // it.
    if (event.what == "DTR 1 RTS 1") held.push_back(event.us);
    if (event.what == "DTR 0 RTS 1") released.push_back(event.us);
  }
  // link_open's change, the pulse at the box, the pulse after the check.
  ASSERT_EQ(held.size(), 2u) << trace_text();
  // A pulse earlier than this would restart the board while it was still being read for the check.
  EXPECT_GT(held[1], last_rx);
  // The list also holds releases that belong to other changes, so it is searched for the one that
  // ends the second pulse 100 ms after it began.
  EXPECT_THAT(released, ::testing::Contains(held[1] + 100000.0)) << trace_text();
}

TEST_F(ResetByLine, AfterResetDoesNotPulseAfterAFailedWrite) {
  const RunResult r = run_unattended(
      {"--reset=dtr", "--sim-reset-line=dtr", "--after=reset", "--sim-fault=wrong-sum-always=1"});
  ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
  // The trace's heading and the pulse at the box.
  EXPECT_EQ(trace_notes().size(), 2u) << trace_text();
}

TEST_F(ResetByLine, APulseOfResetMsLength) {
  const RunResult r = run_unattended({"--reset=rts", "--sim-reset-line=rts", "--reset-ms=250"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The note gives the length in microseconds: 250 ms is 250000.000.
  EXPECT_THAT(trace_text(), HasSubstr(": 250000.000 us, from "));
}

TEST_F(ResetByLine, BootIsHeldAroundThePulseAndReleasedFiftyMillisecondsAfterIt) {
  // Reset is held by DTR at 1 and boot by RTS at 0, so each line's part can be read from the
  // states below.
  const RunResult r = run_unattended({"--reset=dtr", "--sim-reset-line=dtr", "--boot=!rts"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> seen;
  std::vector<double> times;
  for (const TraceEvent& event : line_events(trace()).lines) {
    seen.push_back(event.what);
    times.push_back(event.us);
  }
  // Boot (!rts: RTS released holds it) held first, then the reset pulse,
  // then boot released; link_open raises DTR and RTS, which changes nothing
  // of the host's two lines.
  ASSERT_EQ(seen, (std::vector<std::string>{"DTR 0 RTS 1", "DTR 0 RTS 0", "DTR 1 RTS 0",
                                            "DTR 0 RTS 0", "DTR 0 RTS 1"}))
      << trace_text();
  // From the third state to the fourth DTR goes from 1 to 0, which is the reset pulse; RTS stays
  // at 0 throughout, so boot is held the whole time.
  EXPECT_DOUBLE_EQ(times[3] - times[2], 100000.0);
  // RTS returns to 1 another 50 ms later, so the chip has left reset with boot still held.
  EXPECT_DOUBLE_EQ(times[4] - times[3], 50000.0);
}

TEST_F(ResetByLine, EscOnTheKeyboardStillEndsTheRunAtTheBox) {
  // The keyboard is still read at the box although the line does the resetting, so a user can stop
  // the run there.
  const RunResult r =
      run_sim({"FIRM.HEX", "--reset=dtr", "--sim-reset-line=dtr", "--sim-start=app", "-q"}, "\x1b");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Please RESET controller and press ANYKEY..."));
  // No probe may follow, as its text would show that the run went on past the box.
  EXPECT_THAT(r.out, Not(HasSubstr("Поиск bootstrap loader")));
}

// ESC while a long pulse holds the board: the pulse ends at once, the line
// let go, and the run ends at the box; the boot line too is let go.
TEST_F(ResetByLine, EscCutsALongPulseShortAndReleasesTheLines) {
  for (const char* boot : {"--reset-ms=5000", "--boot=!rts"}) {
    const RunResult r =
        run_sim({"FIRM.HEX", "--reset=dtr", "--sim-reset-line=dtr", "--reset-ms=5000", boot,
                 "--sim-start=app", "-q", std::string("--trace=") + trace_file},
                "\x1b");
    EXPECT_EQ(r.exit_code, 1) << boot << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Поиск bootstrap loader"))) << boot;
    EXPECT_THAT(trace_text(), HasSubstr(", cut short by ESC")) << boot;
    // Held (DTR up), then let go well inside the 5 s the pulse would have lasted.
    const std::vector<TraceEvent> lines = line_events(trace()).lines;
    const auto held = std::find_if(lines.begin(), lines.end(),
                                   [](const TraceEvent& e) { return e.what.starts_with("DTR 1"); });
    ASSERT_NE(held, lines.end()) << trace_text();
    ASSERT_NE(held + 1, lines.end()) << trace_text();
    EXPECT_TRUE(held[1].what.starts_with("DTR 0")) << trace_text();
    EXPECT_LT(held[1].us - held->us, 100000.0) << trace_text();
    if (std::string_view(boot) == "--boot=!rts") {
      EXPECT_TRUE(std::any_of(held + 1, lines.end(),
                              [](const TraceEvent& e) { return e.what == "DTR 0 RTS 1"; }))
          << "the boot line was not let go\n"
          << trace_text();
    }
  }
}

TEST_F(ResetByLine, NoneGoesOnWithoutAKey) {
  // No line is pulsed and no key comes: the box is printed and the run goes straight on to the
  // probe.
  const RunResult r = run_sim({"FIRM.HEX", "--reset=none", "-q"}, "");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Please RESET controller and press ANYKEY..."));
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
}

TEST_F(ResetByLine, ResetKeyIsTheRunWithoutTheOption) {
  // Each run writes its own trace, so the two can be compared byte for byte, times included.
  const RunResult plain = run_sim({"FIRM.HEX", "--trace=plain.txt"});
  const RunResult key = run_sim({"FIRM.HEX", "--trace=key.txt", "--reset=key"});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(key.out, plain.out);
  EXPECT_EQ(key.err, plain.err);
  EXPECT_EQ(read("key.txt"), read("plain.txt"));
}

TEST_F(ResetByLine, ADeviceWithoutModemLinesStopsBeforeTheResetBox) {
  int master = -1;
  int slave = -1;
  char name[128];
  // A pseudo-terminal opens like a serial device but has no modem lines to change.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // Both ends stay open in the test until the run has ended, so the device exists for as long as
  // the run may use it.
  const RunResult r = run({"FIRM.HEX", std::string("--port=") + name, "--reset=dtr"}, "");
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  // The refusal has to come before the box, since a run that cannot pulse the line would otherwise
  // promise a reset that does not happen.
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  EXPECT_THAT(r.err, HasSubstr(std::string("varnix: COM2 (") + name +
                               ") cannot change its modem lines, so --reset=dtr cannot reset "
                               "the board through DTR"));
}

}  // namespace
}  // namespace varnix::e2e
