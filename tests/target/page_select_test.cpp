// The page selection: one command, its answer shown whatever -m says.

#include <gtest/gtest.h>

#include <optional>

#include "tests/target/target_test_util.h"
#include "varnix/settings/settings.h"
#include "varnix/target/target.h"

namespace varnix::testing {
namespace {

struct PageCase {
  const char* name;
  std::int16_t page;
  std::int16_t verbose;
  std::optional<std::uint8_t> answer;  // none: the loader stays silent
  const char* wire;
  const char* text;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PageSelectTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageSelectTest, SendsThePageAndShowsTheAnswer) {
  const PageCase& c = GetParam();
  SimPc pc;
  ASSERT_TRUE(pc.open_link());
  // Drops what opening the link put on the wire, so that sent_bytes() below holds the page command
  // alone.
  pc.wire().clear_record();
  settings.verbose = c.verbose;
  pc.wire().mute_board();
  // The answer follows the second byte (index 1), the page number; the 0A before it gets none.
  pc.wire().set_responder([&c](std::size_t index, std::uint8_t) {
    return index == 1 && c.answer ? Bytes{*c.answer} : Bytes{};
  });
  const auto start = pc.now();
  EXPECT_EQ(page_select_send(c.page), 1);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), c.wire);
  EXPECT_NE(pc.find_row(c.text), 0) << pc.screen();
  if (!c.answer) {
    // The silence has to be waited out: 10 ms plus 9 BIOS ticks is about 504 ms of machine time.
    EXPECT_GE(pc.now() - start, 10 * ms_ns + 9 * tick_ns);
  }
}

// A7 differs from page 5, so the brackets must hold the answer and not the page. Page 300 is 12C
// hex: 2C goes out while the text keeps 300.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageSelectTest,
    ::testing::Values(
        PageCase{"answered", 5, 1, 0x05, "0A 05", "Установка страницы 5 (05)"},
        PageCase{"quiet_run", 5, 0, 0xA7, "0A 05", "Установка страницы 5 (a7)"},
        PageCase{"low_byte_only", 300, 1, 0x2C, "0A 2C", "Установка страницы 300 (2c)"},
        PageCase{"silent_loader", 7, 0, std::nullopt, "0A 07", "Установка страницы 7 (fffe)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// No responder is set here, so the answer 09 comes from the simulated board itself.
TEST(PageSelectBoardTest, BoardEchoesThePage) {
  SimPc pc;
  ASSERT_TRUE(pc.open_link());
  page_select_send(9);
  EXPECT_NE(pc.find_row("Установка страницы 9 (09)"), 0) << pc.screen();
}

}  // namespace
}  // namespace varnix::testing
