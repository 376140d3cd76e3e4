/*
 * Covers three steps that lead from a switch to a start: parsing a name such as "!dsr" into a line
 * and a sense, testing that choice against a set of modem status lines, and debouncing the
 * resulting level. The debounce tests feed one object samples at rising times, so each expectation
 * depends on the samples before it.
 */
#include "platform/types/modem_status.h"

#include <gtest/gtest.h>

namespace varnix::platform {
namespace {

TEST(StartLine, ReadsEveryLineInBothSensesAndNothingElse) {
  for (const char* text : {"cts", "dsr", "dcd", "ri", "!cts", "!dsr", "!dcd", "!ri"}) {
    const auto start = parse_start_line(text);
    ASSERT_TRUE(start) << text;
    EXPECT_EQ(start_line_name(*start), text);
  }
  // The match is exact: lower case, at most one leading "!", and no blanks trimmed.
  for (const char* text : {"", "!", "CTS", "dtr", "!!cts", "cts!", " cts"})
    EXPECT_FALSE(parse_start_line(text)) << '"' << text << '"';
}

TEST(StartLine, AnInvertedSwitchIsActiveWithTheLineReleased) {
  // Only dsr is set, so the cts expectations rest on a fresh ModemStatus having that line
  // released.
  ModemStatus status;
  status.dsr = true;
  EXPECT_TRUE(start_active(*parse_start_line("dsr"), status));
  EXPECT_FALSE(start_active(*parse_start_line("!dsr"), status));
  EXPECT_FALSE(start_active(*parse_start_line("cts"), status));
  EXPECT_TRUE(start_active(*parse_start_line("!cts"), status));
}

// A contact that bounces gives one change, once it has held for the whole
// steady time; a blip shorter than that gives none.
TEST(SwitchDebounce, CountsALevelOnlyOnceItHasHeld) {
  constexpr Nanos ms = nanos_per_ms;
  SwitchDebounce debounce(50 * ms);
  EXPECT_FALSE(debounce.sample(true, 0));
  EXPECT_EQ(debounce.settles_at(), 50 * ms);
  EXPECT_FALSE(debounce.sample(false, 10 * ms));  // bounced back: starts anew
  EXPECT_FALSE(debounce.settles_at());
  EXPECT_FALSE(debounce.sample(true, 20 * ms));
  // The steady time runs from the restart at 20 ms, so 69 ms is 49 ms in and one short, while 70
  // ms reaches the 50 exactly and counts.
  EXPECT_FALSE(debounce.sample(true, 69 * ms));
  EXPECT_FALSE(debounce.level());
  EXPECT_TRUE(debounce.sample(true, 70 * ms));
  EXPECT_TRUE(debounce.level());
  EXPECT_FALSE(debounce.sample(true, 500 * ms));  // held: no second start
  // A release is debounced like a press: 600 + 50 = 650 ms.
  EXPECT_FALSE(debounce.sample(false, 600 * ms));
  EXPECT_TRUE(debounce.sample(false, 650 * ms));
  EXPECT_FALSE(debounce.level());
}

TEST(SwitchDebounce, NoSteadyTimeTakesTheFirstSample) {
  // The second argument is the starting level, so the false sample is a change and needs no second
  // one to confirm it.
  SwitchDebounce debounce(0, true);
  EXPECT_TRUE(debounce.sample(false, 5));
  EXPECT_FALSE(debounce.level());
}

}  // namespace
}  // namespace varnix::platform
