// The real clock's planner for polls on counter 0: what it learns from the
// polls it has seen, and how long it lets the machine sleep in the next one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/counter_polls.h"

namespace varnix::platform {
namespace {

constexpr Nanos us = nanos_per_us;
constexpr Nanos nothing_due = 3600 * nanos_per_s;  // the machine's next event, far away

struct Poll {
  Nanos length;
  int readings = 0;  // 0: one every microsecond over the length
  bool masked = false;
};

// One poll as the main flow makes it: readings of the counter from `start`
// over `poll.length`, then a yield point of something else.
void run_poll(CounterPollPlanner& planner, Nanos start, const Poll& poll) {
  const int readings = poll.readings > 0 ? poll.readings : static_cast<int>(poll.length / us) + 1;
  const Nanos step = readings > 1 ? poll.length / (readings - 1) : 0;
  for (int i = 0; i < readings; ++i) planner.latched(start + i * step, poll.masked);
  planner.other_access();
}

Nanos run_polls(CounterPollPlanner& planner, const std::vector<Poll>& polls) {
  Nanos t = 0;
  for (const Poll& poll : polls) {
    run_poll(planner, t, poll);
    t += poll.length + 100 * us;
  }
  return t;
}

struct UnfitCase {
  std::string name;
  std::vector<Poll> polls;
};
void PrintTo(const UnfitCase& c, std::ostream* os) { *os << c.name; }

class CounterPollsUnfit : public ::testing::TestWithParam<UnfitCase> {};

TEST_P(CounterPollsUnfit, TeachNothingAndTheNextPollSpins) {
  CounterPollPlanner planner;
  const Nanos t = run_polls(planner, GetParam().polls);
  planner.latched(t, false);
  EXPECT_FALSE(planner.expected_length());
  EXPECT_FALSE(planner.sleep_end(t + us, nothing_due));
}

INSTANTIATE_TEST_SUITE_P(
    Polls, CounterPollsUnfit,
    ::testing::Values(UnfitCase{"none", {}}, UnfitCase{"only_one_poll", {{500 * us}}},
                      // A calibration with interrupts off measures the processor as it is.
                      UnfitCase{"with_interrupts_off", {{500 * us, 0, true}, {500 * us, 0, true}}},
                      // A stopwatch reads the counter once.
                      UnfitCase{"single_readings", {{0, 1}, {0, 1}, {0, 1}}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(CounterPolls, SleepUntilTheMarginBeforeTheShortestRecentPoll) {
  CounterPollPlanner planner;
  const Nanos t = run_polls(planner, {{500 * us}, {480 * us}, {520 * us}});
  ASSERT_EQ(planner.expected_length(), 480 * us);

  planner.latched(t, false);  // the poll's first reading: its start
  const auto end = planner.sleep_end(t + us, nothing_due);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, t + 480 * us - planner.margin());
  EXPECT_GT(planner.margin(), 0);
}

TEST(CounterPolls, SpinTheRestOnceSleptAndShortRemaindersAltogether) {
  CounterPollPlanner planner;
  Nanos t = run_polls(planner, {{500 * us}, {500 * us}});
  planner.latched(t, false);
  const Nanos end = *planner.sleep_end(t + us, nothing_due);
  EXPECT_FALSE(planner.sleep_end(end - us, nothing_due)) << "too little left to sleep";

  planner.slept(end, end);
  planner.latched(end, false);
  EXPECT_FALSE(planner.sleep_end(end + us, nothing_due)) << "one sleep per poll";
}

TEST(CounterPolls, NeverSleepInAPollWithInterruptsOff) {
  CounterPollPlanner planner;
  const Nanos t = run_polls(planner, {{500 * us}, {500 * us}});
  planner.latched(t, true);
  EXPECT_FALSE(planner.sleep_end(t + us, nothing_due));
}

// The poll ended at its first reading after the wake-up: woken before the
// end that was expected, the poll was shorter than what was learnt; woken
// late, the host was slow, and what was learnt still holds.
TEST(CounterPolls, ForgetWhatTheyLearntWhenAPollEndedBeforeItsExpectedEnd) {
  struct Case {
    const char* name;
    Nanos woke_after_planned;
    int readings_after_wake;
    bool still_learnt;
  };
  for (const Case& c : {Case{"on_time_then_spun_to_the_end", 0, 5, true},
                        Case{"on_time_and_already_over", 0, 1, false},
                        // The polls of one delay differ by a count or a pass
                        // of the loop: one that a late wake-up meets just over
                        // is no shorter poll.
                        Case{"just_short_of_the_expected_end", 3 * us, 1, true},
                        Case{"late_past_the_end", 300 * us, 1, true}}) {
    SCOPED_TRACE(c.name);
    CounterPollPlanner planner;
    Nanos t = run_polls(planner, {{500 * us}, {500 * us}});
    planner.latched(t, false);
    const Nanos end = *planner.sleep_end(t + us, nothing_due);
    const Nanos woke = end + c.woke_after_planned;
    planner.slept(end, woke);
    for (int i = 0; i < c.readings_after_wake; ++i) planner.latched(woke + i * us, false);
    planner.other_access();
    EXPECT_EQ(planner.expected_length().has_value(), c.still_learnt);
  }
}

TEST(CounterPolls, SpinFirstWhenTheMachineHasSomethingDueSoon) {
  CounterPollPlanner planner;
  const Nanos t = run_polls(planner, {{500 * us}, {500 * us}});
  planner.latched(t, false);
  EXPECT_FALSE(planner.sleep_end(t + us, t + 5 * us)) << "a byte due at the device";
  EXPECT_TRUE(planner.sleep_end(t + 6 * us, nothing_due)) << "and once it is out";
}

// The margin is taken from the recent wake-ups without their latest half:
// one wake-up a scheduler's slice late must not make every poll spin.
TEST(CounterPolls, SpinAsLongAsTheRecentWakeUpsWereLateWithinACap) {
  const std::size_t window = CounterPollPlanner::lateness_window;
  CounterPollPlanner planner;
  const Nanos base = planner.margin();
  for (std::size_t i = 0; i < window; ++i) planner.slept(0, 100 * us);
  EXPECT_EQ(planner.margin(), base + 100 * us);

  for (std::size_t i = 0; i < window; ++i) planner.slept(0, i == 7 ? 5 * nanos_per_ms : 0);
  EXPECT_EQ(planner.margin(), base) << "one late wake-up in the window";

  for (std::size_t i = 0; i < window; ++i) planner.slept(0, i % 3 != 0 ? 5 * nanos_per_ms : 0);
  EXPECT_GT(planner.margin(), base);
  EXPECT_LT(planner.margin(), base + nanos_per_ms) << "capped";

  for (std::size_t i = 0; i < window; ++i) planner.slept(0, 0);
  EXPECT_EQ(planner.margin(), base);
}

// Wake-ups that keep close together are the host's own lateness, which the
// margin covers whole; wake-ups spread far apart are queued behind other
// work on the processor, and the margin covers only the punctual ones and a
// little more, not the median of the queue.
TEST(CounterPolls, SpinForTheHostsOwnLatenessNotForAQueue) {
  const std::size_t window = CounterPollPlanner::lateness_window;
  CounterPollPlanner planner;
  const Nanos base = planner.margin();
  for (std::size_t i = 0; i < window; ++i)
    planner.slept(0, 20 * us + static_cast<Nanos>(i % 8) * us);
  EXPECT_EQ(planner.margin(), base + 24 * us) << "close together: their median";

  // A queue: from as punctual as the host can be to 300 us late.
  for (std::size_t i = 0; i < window; ++i)
    planner.slept(0, 20 * us + static_cast<Nanos>(i) * 10 * us);
  EXPECT_EQ(planner.margin(), base + 60 * us) << "the tenth most punctual and 10 us";
}

}  // namespace
}  // namespace varnix::platform
