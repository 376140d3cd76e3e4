/*
 * Checks that link_open and link_close set up and release a serial port on a virtual PC, and what
 * they print. The far end of COM2 is a ScriptedLine, so a test sees both the registers the program
 * wrote and the settings and modem lines that reached the wire. Snapshots from port_state, taken
 * before the open, show whether a close or a failed open left the port as it was. The automatic
 * choice of a port starts from a machine with no ports and attaches its own.
 */
#include <gmock/gmock.h>

#include "tests/serial/serial_fixture.h"

namespace varnix::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The bootstrap needs DTR and RTS raised (03h); without it both must stay low (00h).
struct LinkCase {
  const char* name;
  std::int16_t no_bootstrap;
  std::uint8_t lines;  // MCR AND 03h after the open
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkOpen : public SerialTest, public ::testing::WithParamInterface<LinkCase> {};

// A successful open returns the port's index counted from 0, so COM2 gives 1.
TEST_P(LinkOpen, OpensTheTargetsLineFormatAndRaisesDtrAndRts) {
  EXPECT_EQ(link_open(settings.port_index, -1, settings.baud, GetParam().no_bootstrap), 1);
  EXPECT_THAT(machine.screen_text(), HasSubstr("Установка COM2 (57600) ... завершена (1)"));
  EXPECT_EQ(platform::port_in(com2_base + uart::lcr), 0x07);
  EXPECT_EQ(line->current().divisor, 2);
  EXPECT_EQ(platform::port_in(com2_base + uart::mcr) & 0x03, GetParam().lines);
  // Checked for raised lines only: in the other case there may be no recorded change, and back()
  // needs one.
  if (GetParam().lines == 0x03) {
    EXPECT_EQ(line->modem_changes.back(), (ScriptedLine::ModemLines{true, true}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkOpen,
                         ::testing::Values(LinkCase{"ForTheBootstrap", 0, 0x03},
                                           LinkCase{"WithoutBootstrap", 1, 0x00}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SerialTest, LinkCloseLowersTheLinesAndPutsThePortBack) {
  const PortState before = port_state(com2_base, com2_vector);
  ASSERT_EQ(link_open(1, -1, 57600, 0), 1);
  link_close();
  EXPECT_EQ(port_state(com2_base, com2_vector), before);
  EXPECT_EQ(line->modem_changes.back(), (ScriptedLine::ModemLines{false, false}));
}

// DTR and RTS are raised beforehand, so a link_close that lowered them after the failed open would
// show. The speed 150 is one that serial_open refuses.
TEST_F(SerialTest, FailedLinkOpenReportsMinusOneAndLinkCloseTouchesNothing) {
  platform::port_out(com2_base + uart::mcr, uart::mcr_dtr | uart::mcr_rts);
  const std::size_t modem_changes = line->modem_changes.size();
  const PortState before = port_state(com2_base, com2_vector);

  EXPECT_EQ(link_open(1, -1, 150, 0), -1);
  EXPECT_THAT(machine.screen_text(), HasSubstr("Установка COM2 (150) ... неудалась(-1)"));
  link_close();

  EXPECT_EQ(port_state(com2_base, com2_vector), before);
  EXPECT_EQ(line->modem_changes.size(), modem_changes);
  EXPECT_TRUE(line->configurations.empty());
}

// The success and failure texts both name the port, so one search for "COM" covers both calls.
TEST_F(SerialTest, QuietLinkOpenPrintsNothing) {
  settings.verbose = 0;
  EXPECT_EQ(link_open(1, -1, 57600, 0), 1);
  EXPECT_EQ(link_open(1, -1, 150, 0), -1);
  EXPECT_THAT(machine.screen_text(), Not(HasSubstr("COM")));
}

// Ports in `attached` and `result` count from 0; a result of -1 means that no port was found.
struct AutoCase {
  const char* name;
  std::vector<int> attached;
  std::int16_t result;
  const char* text;
};
void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }

// Built on the fixture without ports, because SerialTest would already have attached COM2.
class LinkOpenAuto : public SerialMachineTest, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(LinkOpenAuto, ChoosesTheFirstPortInTheBiosTable) {
  for (int index : GetParam().attached) attach(index);
  timer_hook_install();
  EXPECT_EQ(link_open(-1, -1, 57600, 0), GetParam().result);
  EXPECT_THAT(machine.screen_text(), HasSubstr(GetParam().text));
}

// "ThirdAndFourth" attaches index 3 before 2 and still expects 2: the order of the table decides,
// not the order of attaching.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkOpenAuto,
    ::testing::Values(AutoCase{"OnlySecond", {1}, 1, "Установка COM2 (57600) ... завершена (1)"},
                      AutoCase{"ThirdAndFourth", {3, 2}, 2, "Установка COM3 (57600) ... завершена"},
                      AutoCase{"All", {0, 1, 2, 3}, 0, "Установка COM1 (57600) ... завершена"},
                      AutoCase{"None", {}, -1, "неудалась(-1)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace varnix::testing
