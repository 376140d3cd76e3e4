// FLASH erase: the status polling, its texts and ESC, against a loader whose
// status answers the test scripts.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/target/target_test_util.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/target/flash_erase.h"

namespace varnix::testing {
namespace {

class EraseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pc.open_link());
    pc.wire().clear_record();
    // The simulated board is silenced so that the only status bytes are those the test scripts
    // through answer().
    pc.wire().mute_board();
  }
  // The loader answers `status` to the erase command `command`.
  void answer(std::uint8_t command, Bytes status) {
    // The lambda holds copies because it runs after answer() has returned. It looks at each byte
    // on its own, so an address byte equal to the command would draw the statuses too.
    pc.wire().set_responder([command, status](std::size_t, std::uint8_t byte) {
      return byte == command ? status : Bytes{};
    });
  }
  SimPc pc;
};

struct EraseAllCase {
  const char* name;
  Bytes status;
  std::int16_t result;
  std::string text;
};
void PrintTo(const EraseAllCase& c, std::ostream* os) { *os << c.name; }

class EraseAllTest : public EraseTest, public ::testing::WithParamInterface<EraseAllCase> {};

TEST_P(EraseAllTest, PollsAndReports) {
  const EraseAllCase& c = GetParam();
  answer(0x08, c.status);
  // FFh ends the erase well and 00h as a failure; other values, such as 01h and 7Eh, mean busy.
  // The line starts with one dot and gains one for each busy status, so three busy answers show
  // four dots. After sixty busy answers the erase gives up, and the FFh scripted behind them
  // changes nothing.
  EXPECT_EQ(flash_erase_all(), c.result);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), "08");
  EXPECT_EQ(logical_line(pc, "Стирание FLASH"), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Status, EraseAllTest,
    ::testing::Values(
        EraseAllCase{"done_at_once", {0xFF}, 1, "Стирание FLASH . закончено"},
        EraseAllCase{"failed_at_once", {0x00}, -1, "Стирание FLASH . Clear Error!  закончено"},
        EraseAllCase{
            "busy_three_times", {0x01, 0x01, 0x01, 0xFF}, 1, "Стирание FLASH .... закончено"},
        EraseAllCase{"busy_then_failed",
                     {0x01, 0x7E, 0x00},
                     -1,
                     "Стирание FLASH ... Clear Error!  закончено"},
        EraseAllCase{"sixty_busy", repeat(0x01, 60) + Bytes{0xFF}, -1,
                     "Стирание FLASH ." + std::string(60, '.') + " Error!  закончено"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EraseTest, SilentLoaderTimesOutSixtyTimes) {
  const auto start = pc.now();
  EXPECT_EQ(flash_erase_all(), -1);
  const auto took = pc.now() - start;
  EXPECT_EQ(logical_line(pc, "Стирание FLASH"),
            "Стирание FLASH ." + std::string(60, '.') + " Error!  закончено");
  // A time-out uses up a poll and draws a dot just as a busy status does. Each of the sixty lasts
  // 9 to 10 ticks, with 50 ms of slack for the whole run.
  EXPECT_GE(took, 60 * 9 * tick_ns);
  EXPECT_LE(took, 60 * 10 * tick_ns + 50 * ms_ns);
}

TEST_F(EraseTest, EscapeEndsTheEraseAsAFailureWithoutErrorText) {
  answer(0x08, repeat(0x01, 5) + Bytes{0xFF});
  // The key is queued before the erase starts and is looked at after the first busy status. That
  // gives the opening dot plus one, and the remaining statuses are not waited for.
  pc.machine().push_key(platform::key_escape);
  EXPECT_EQ(flash_erase_all(), -1);
  EXPECT_EQ(logical_line(pc, "Стирание FLASH"), "Стирание FLASH .. закончено");
}

TEST_F(EraseTest, OtherKeyIsTakenAndPollingGoesOn) {
  answer(0x08, {0x01, 0x01, 0xFF});
  pc.machine().push_key('x');
  EXPECT_EQ(flash_erase_all(), 1);
  // The key was read and dropped, so it cannot turn up later as an answer to some other prompt.
  EXPECT_EQ(key_waiting(), 0);
  EXPECT_EQ(logical_line(pc, "Стирание FLASH"), "Стирание FLASH ... закончено");
}

struct SectorCase {
  std::uint16_t address;
  char digit;
};
void PrintTo(const SectorCase& c, std::ostream* os) { *os << std::hex << c.address; }

class SectorTextTest : public EraseTest, public ::testing::WithParamInterface<SectorCase> {};

// The text shows while the loader erases, at the place asked, and goes again.
TEST_P(SectorTextTest, ShowsTheSectorDigitWhileErasing) {
  const SectorCase& c = GetParam();
  std::string during;
  // The responder runs as the command byte goes out, before any status is back, which is the
  // moment the text must be on the screen. It captures by reference, so it is good only while this
  // test's locals live.
  pc.wire().set_responder([&](std::size_t, std::uint8_t byte) {
    if (byte == 0x07) during = cells(pc, 5, 10, 22);
    return byte == 0x07 ? Bytes{0x01, 0xFF} : Bytes{};
  });
  EXPECT_EQ(flash_erase_sector(5, 10, c.address), 1);
  EXPECT_EQ(during, std::string("Стирание сектора ") + c.digit + " ...");
  // The text is 22 cells long and is overwritten with blanks. The cursor is left on row 11, just
  // below it.
  EXPECT_EQ(cells(pc, 5, 10, 22), std::string(22, ' '));
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), hex_bytes({0x02, hi(c.address), lo(c.address), 0x07}));
  EXPECT_EQ(pc.machine().console().row(), 11);
}

// The digit is the address divided by 4000h: 3FFFh still gives 0, 4000h gives 1 and C123h gives 3.
// The cases stand on both sides of the first border.
INSTANTIATE_TEST_SUITE_P(Sectors, SectorTextTest,
                         ::testing::Values(SectorCase{0x0000, '0'}, SectorCase{0x3FFF, '0'},
                                           SectorCase{0x4000, '1'}, SectorCase{0x8000, '2'},
                                           SectorCase{0xC123, '3'}),
                         [](const auto& param_info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and each must be unique, so the address itself serves.
                           char name[16];
                           std::snprintf(name, sizeof name, "at_%04X",
                                         static_cast<unsigned>(param_info.param.address));
                           return std::string(name);
                         });

TEST_F(EraseTest, SectorFailureLandsBelowTheSectorText) {
  answer(0x07, {0x00});
  EXPECT_EQ(flash_erase_sector(5, 10, 0x4000), -1);
  // The sector text stood on row 10; the error goes to row 11 and stays there while the text is
  // wiped.
  EXPECT_EQ(pc.row(11).substr(0, 7), " Error!");
  EXPECT_EQ(cells(pc, 5, 10, 22), std::string(22, ' '));
}

TEST_F(EraseTest, SectorCommandWaitsAfterTheAddress) {
  answer(0x07, {0xFF});
  EXPECT_EQ(flash_erase_sector(5, 10, 0x4000), 1);
  const auto& sent = pc.wire().sent();
  ASSERT_EQ(sent.size(), 4u);
  // Bytes 0 to 2 are the address command and byte 3 is the erase, so the gap measured is the one
  // right before 07h.
  EXPECT_GE(sent[3].time - sent[2].time, 5 * ms_ns);
}

TEST_F(EraseTest, QuietEraseSendsTheSameAndPrintsNothing) {
  settings.verbose = 0;
  answer(0x07, {0x00});
  const std::string before = pc.screen();
  // A failing status is scripted on purpose: even the error text must stay off the screen, and the
  // result alone tells of it.
  EXPECT_EQ(flash_erase_sector(5, 10, 0x8000), -1);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), "02 80 00 07");
  EXPECT_EQ(pc.screen(), before);
}

}  // namespace
}  // namespace varnix::testing
