// The board's reset pin on a modem line: which pulses reset it, into what,
// and what it does while it is held.

#include "board_fixture.h"

namespace board::testing {
namespace {

using varnix::platform::ModemLine;
using varnix::platform::ModemWiring;

// Tells who is running: the ROM loader answers this probe with 55h, the application not at all.
constexpr std::uint8_t probe = 0x00;
constexpr std::uint8_t yes = 0x55;

// Two wires by default, so no echo mixes with the answers and an empty result means silence.
BoardConfig wired(ModemWiring reset, BoardState start = BoardState::App) {
  BoardConfig config = two_wire(start);
  config.reset_line = reset;
  return config;
}

// The lines (DTR, RTS) that hold or release `wiring`'s pin; the other line
// at rest where it does not matter.
std::pair<bool, bool> lines_for(ModemWiring wiring, bool held) {
  // A plain wiring holds the pin with the line true, an inverted one with the line false. For
  // inverted DTR, held gives true == false, so DTR goes false; released gives false == false, so
  // it goes true.
  const bool level = held == !wiring.inverted;
  return wiring.line == ModemLine::Dtr ? std::pair{level, false} : std::pair{false, level};
}

void set_pin(HostSide& host, ModemWiring wiring, bool held) {
  const auto [dtr, rts] = lines_for(wiring, held);
  host.board.set_modem_lines(dtr, rts, host.now);
}

// Time does not run on after the release, so a state read right after this call is the one at that
// instant.
void pulse(HostSide& host, ModemWiring wiring, Nanos length) {
  set_pin(host, wiring, true);
  host.wait(length);
  set_pin(host, wiring, false);
}

struct WiringCase {
  const char* name;
  ModemWiring wiring;
};
// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// case.
void PrintTo(const WiringCase& c, std::ostream* os) { *os << c.name; }

class EachWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(EachWiring, APulseOfAMillisecondPutsTheApplicationIntoTheRomLoader) {
  HostSide host(wired(GetParam().wiring));
  set_pin(host, GetParam().wiring, false);  // the host takes the line: released
  EXPECT_TRUE(host.exchange({probe}).empty()) << "the application answered the probe";
  // Exactly the shortest length that counts; the glitch test below stays 1000 ns under it.
  pulse(host, GetParam().wiring, shortest_reset);
  EXPECT_EQ(host.board.state(), BoardState::RomLoader);
  EXPECT_EQ(host.exchange({probe}), Bytes{yes});
}

TEST_P(EachWiring, AGlitchShorterThanAMillisecondLeavesTheBoardAsItWas) {
  HostSide host(wired(GetParam().wiring));
  set_pin(host, GetParam().wiring, false);
  pulse(host, GetParam().wiring, shortest_reset - 1000);
  EXPECT_EQ(host.board.state(), BoardState::App);
  EXPECT_TRUE(host.exchange({probe}).empty());
}

TEST_P(EachWiring, ThePinIgnoresTheOtherLine) {
  const ModemWiring wiring = GetParam().wiring;
  HostSide host(wired(wiring));
  auto [dtr, rts] = lines_for(wiring, false);
  // A reference to the local copy of the other line, so changing it in the loop changes one
  // argument of set_modem_lines while the pin's own line stays released.
  bool& other = wiring.line == ModemLine::Dtr ? rts : dtr;
  for (const bool level : {true, false, true}) {
    other = level;
    host.board.set_modem_lines(dtr, rts, host.now);
    host.wait(10 * ms);
  }
  EXPECT_EQ(host.board.state(), BoardState::App);
}

// Both lines in both polarities. The names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EachWiring,
                         ::testing::Values(WiringCase{"dtr", {ModemLine::Dtr, false}},
                                           WiringCase{"rts", {ModemLine::Rts, false}},
                                           WiringCase{"not_dtr", {ModemLine::Dtr, true}},
                                           WiringCase{"not_rts", {ModemLine::Rts, true}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ResetLine, WhileHeldTheBoardAnswersNothingAndTakesNothingIn) {
  const ModemWiring dtr{ModemLine::Dtr, false};
  HostSide host(wired(dtr, BoardState::RomLoader));
  set_pin(host, dtr, true);
  host.wait(shortest_reset);
  EXPECT_TRUE(host.exchange({probe}, 200 * ms).empty());
  set_pin(host, dtr, false);
  EXPECT_EQ(host.board.state(), BoardState::RomLoader);
  // Exactly one 55h: a probe kept from the time the pin was held would add a second.
  EXPECT_EQ(host.exchange({probe}), Bytes{yes});
}

TEST(ResetLine, APulseAfterAWriteStartsTheApplication) {
  const ModemWiring rts{ModemLine::Rts, false};
  HostSide host(wired(rts, BoardState::SecondaryLoader));
  // Address 8000h, length 1, write 5Ah: the loader answers the length and the sum.
  ASSERT_EQ(host.exchange({0x02, 0x80, 0x00, 0x03, 0x01, 0x09, 0x5A}), (Bytes{0x01, 0x5A}));
  // What a reset starts depends on whether flash was written since the last one. The write above
  // makes this reset start the application and is used up by it, so the next reset goes to the ROM
  // loader.
  pulse(host, rts, 100 * ms);
  EXPECT_EQ(host.board.state(), BoardState::App);
  EXPECT_EQ(host.board.flash()[0x8000], 0x5A);
  // A second reset, with nothing written since, brings up the ROM loader.
  pulse(host, rts, 100 * ms);
  EXPECT_EQ(host.board.state(), BoardState::RomLoader);
}

TEST(ResetLine, ABoardWithoutAResetLineIgnoresTheModemLines) {
  HostSide host(two_wire(BoardState::App));
  // Both lines go true and then both false, so a pin of either polarity on either line would have
  // been held for one of the two.
  host.board.set_modem_lines(true, true, host.now);
  host.wait(100 * ms);
  host.board.set_modem_lines(false, false, host.now);
  EXPECT_EQ(host.board.state(), BoardState::App);
}

TEST(ResetLine, OnOneWireTheApplicationStillGivesTheEcho) {
  BoardConfig config = wired({ModemLine::Dtr, false});
  config.wires = LineWires::OneWire;
  HostSide host(config);
  // The single byte is the echo of the joined wires; the application itself adds nothing.
  EXPECT_EQ(host.exchange({probe}), Bytes{probe});
}

}  // namespace
}  // namespace board::testing
