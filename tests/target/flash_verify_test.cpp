// The check after a write against the simulated board: a FLASH that holds
// the image passes, a cell that did not program is caught with its address,
// and the check reads only what the write sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "tests/target/target_test_util.h"
#include "varnix/image/image.h"
#include "varnix/settings/settings.h"
#include "varnix/target/flash_verify.h"
#include "varnix/target/target.h"

namespace varnix::testing {
namespace {

using Regions = std::vector<std::pair<std::uint16_t, Bytes>>;

// The stuck bits are an address and a mask: the masked bits of that cell read as 1 whatever is
// written. nullopt gives a sound board.
SimPcOptions with_stuck_bits(std::optional<board::Faults::StuckBits> stuck) {
  SimPcOptions options;
  options.board.faults.stuck_bits = stuck;
  return options;
}

struct VerifyCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  Regions image;
  std::optional<board::Faults::StuckBits> stuck;
  std::int16_t result;    // of flash_program
  const char* last_line;  // the line that ends the check
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of VerifyCase;
// failures then show the name instead of raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTest, TheRunSucceedsOnlyWhenTheFlashHoldsTheImage) {
  const VerifyCase& c = GetParam();
  SimPc pc(with_stuck_bits(c.stuck));
  // Set after SimPc is built, because its constructor resets the settings.
  settings.host.verify = true;
  ASSERT_TRUE(pc.open_link());
  for (const auto& [at, bytes] : c.image) pc.load_image(at, bytes);
  EXPECT_EQ(flash_program(), c.result);
  // Rows are 1-based and 0 means not found, hence the ASSERT before the neighbouring rows are
  // read. The write's summary must stand directly above the bar and the verdict directly below it.
  const int bar = pc.find_row("Проверка ... [");
  ASSERT_NE(bar, 0) << pc.screen();
  EXPECT_EQ(pc.row(bar - 1).rfind("Записано: ", 0), 0u) << pc.screen();
  // Compares only as many bytes as last_line has, so the measured time after it may vary.
  EXPECT_EQ(pc.row(bar + 1).substr(0, std::string(c.last_line).size()), c.last_line) << pc.screen();
}

// A stuck bit matters only where the image wants a 0. C3 with mask 04 reads back as C7 and fails,
// while C7 already has that bit set and passes. Cell 8002h lies just past the two bytes at 8000h,
// so it is not compared. 255 bytes from FF00h end at FFFEh, where F9 with mask 02 reads as FB.
INSTANTIATE_TEST_SUITE_P(
    Cells, VerifyTest,
    ::testing::Values(
        VerifyCase{"sound_flash",
                   {{0x8000, {0xC3, 0x05, 0x16}}},
                   std::nullopt,
                   1,
                   "Проверено: 3 байт; время проверки: "},
        VerifyCase{"a_bit_that_does_not_clear",
                   {{0x8000, {0xC3, 0x05, 0x16}}},
                   board::Faults::StuckBits{0x8000, 0x04},
                   -1,
                   "ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1"},
        VerifyCase{"the_first_of_several_differences",
                   {{0x1000, pattern(300)}, {0x9000, repeat(0x00, 40)}},
                   board::Faults::StuckBits{0x9010, 0x81},
                   -1,
                   "ОШИБКА проверки! Addr:9010 записано 00 считано 81, расхождений: 1"},
        VerifyCase{"a_stuck_bit_the_data_has_set",
                   {{0x8000, {0xC7}}},
                   board::Faults::StuckBits{0x8000, 0x04},
                   1,
                   "Проверено: 1 байт"},
        VerifyCase{"a_stuck_cell_the_image_does_not_use",
                   {{0x8000, {0x00, 0x00}}},
                   board::Faults::StuckBits{0x8002, 0xFF},
                   1,
                   "Проверено: 2 байт"},
        VerifyCase{"the_top_of_the_address_space",
                   {{0xFF00, pattern(255)}},
                   board::Faults::StuckBits{0xFFFE, 0x02},
                   -1,
                   "ОШИБКА проверки! Addr:FFFE записано F9 считано FB, расхождений: 1"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Verify, ReadsBackEveryStretchTheWriteSentAndNothingElse) {
  SimPc pc;
  ASSERT_TRUE(pc.open_link());
  pc.load_image(0x1000, pattern(300));
  pc.load_image(0x8000, {0x5A});
  // Puts the image straight into the board's flash, so the check runs alone, without a write
  // before it.
  std::copy_n(memory_image.bytes, image_size, pc.board().flash().begin());
  // Forgets what open_link() sent, leaving only the check's own requests in the record.
  pc.wire().clear_record();
  EXPECT_EQ(flash_verify_image(memory_image.bytes), 0);
  const Bytes sent = pc.sent_bytes();
  // Blocks 1000h (199 bytes), 10C7h (101) and 8000h (1), read in pieces of at most 128.
  const Bytes want =
      Bytes{0x03, 0x80, 0x02, 0x10, 0x00, 0x04} + Bytes{0x03, 0x47, 0x02, 0x10, 0x80, 0x04} +
      Bytes{0x03, 0x65, 0x02, 0x10, 0xC7, 0x04} + Bytes{0x03, 0x01, 0x02, 0x80, 0x00, 0x04};
  // The second byte of each request is the length and the fourth and fifth are the address. 199
  // bytes split into 80h (128) at 1000h and 47h (71) at 1080h; 65h (101) follow at 10C7h and 1 at
  // 8000h. Compared as hex text for a readable failure message.
  EXPECT_EQ(hex_bytes(sent), hex_bytes(want));
}

TEST(Verify, StrayBytesOnTheLineAreNoDifference) {
  SimPc pc;
  settings.host.verify = true;
  ASSERT_TRUE(pc.open_link());
  pc.load_image(0x2000, pattern(1000));
  bool reading = false;
  int strays = 0;
  // `reading` latches once the check's bar is on the screen, so the write passes untouched. The
  // lambda refers to locals that die before `pc`; SimPc's destructor drops the script before it
  // closes the link.
  pc.wire().set_rewrite([&](const WireTap::Answer& a) {
    reading = reading || pc.find_row("Проверка ... [") != 0;
    if (reading && a.in_reply == 17 && strays < 3) {
      ++strays;
      // Inserts a byte ahead of the real one, so nothing is lost but the rest of that reply
      // arrives one place late.
      return Bytes{0xE7, a.byte};
    }
    return Bytes{a.byte};
  });
  EXPECT_EQ(flash_program(), 1) << pc.screen();
  // Proves that the disturbance really happened; without it the test could pass on a clean line.
  EXPECT_EQ(strays, 3);
  EXPECT_NE(pc.find_row("Проверено: 1000 байт"), 0) << pc.screen();
}

TEST(Verify, ALoaderThatStopsAnsweringFailsTheCheck) {
  SimPc pc;
  settings.host.verify = true;
  ASSERT_TRUE(pc.open_link());
  pc.load_image(0x2000, pattern(10));
  bool written = false;
  // Lets the write finish normally, then drops every answer from the moment the bar appears. The
  // error therefore names 2000h, the start of the first read.
  pc.wire().set_rewrite([&](const WireTap::Answer& a) {
    written = written || pc.find_row("Проверка ... [") != 0;
    return written ? Bytes{} : Bytes{a.byte};
  });
  EXPECT_EQ(flash_program(), -1);
  EXPECT_NE(pc.find_row("ERROR! Addr:2000. (0,fffe)"), 0) << pc.screen();
}

// Verification is left unset on a board with a faulty cell: C3 is stored as C7, yet the run
// reports success and no check line appears.
TEST(Verify, OffByDefault) {
  SimPc pc(with_stuck_bits(board::Faults::StuckBits{0x8000, 0x04}));
  ASSERT_TRUE(pc.open_link());
  pc.load_image(0x8000, {0xC3});
  EXPECT_EQ(flash_program(), 1);  // the write's own check sees what the loader received
  EXPECT_EQ(pc.board().flash()[0x8000], 0xC7);
  EXPECT_EQ(pc.find_row("Проверка"), 0);
}

}  // namespace
}  // namespace varnix::testing
