// How much of a wait a host sleeps through, from how late its recent
// wake-ups came: the rest is spun, so a timer coarser than the wait does not
// stretch it to its period.

#include "platform/host/timer_lateness.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace varnix::platform {
namespace {

constexpr Nanos us = nanos_per_us;

// Builds a history of wake-ups planned 10 ms apart, each late by the given amount; a negative
// amount is an early one.
TimerLateness after(std::initializer_list<Nanos> late_by) {
  TimerLateness lateness;
  Nanos planned = 0;
  for (Nanos late : late_by) {
    planned += 10 * nanos_per_ms;
    lateness.note(planned, planned + late);
  }
  return lateness;
}

TEST(TimerLateness, WithNothingLearntAWaitIsSleptWhole) {
  const TimerLateness lateness;
  EXPECT_EQ(lateness.expected(), 0);
  EXPECT_EQ(lateness.sleep_of(500 * us), 500 * us);
}

TEST(TimerLateness, AWaitSleepsUntilTheLatenessBeforeItsEnd) {
  // The sleep is the span less the expected lateness, which in these cases is the middle value:
  // 20, 30 and 25 us give 25, so 500 - 25 = 475 us. With 10, 10 and 5000 us it is 10, and the
  // outlier has no effect. Where 500 - 460 leaves just 40 us, the wait is not slept at all. The
  // deduction is capped at max_spin, so 16 ms of lateness does not turn into 16 ms of spinning.
  struct Case {
    const char* what;
    TimerLateness lateness;
    Nanos span;
    Nanos sleep;
  } cases[] = {
      {"a fine timer", after({20 * us, 30 * us, 25 * us}), 500 * us, 475 * us},
      {"a millisecond's timer spins a pause whole", after({900 * us, 1000 * us, 950 * us}),
       500 * us, 0},
      {"and sleeps most of a long wait", after({900 * us, 1000 * us, 950 * us}), 20 * nanos_per_ms,
       20 * nanos_per_ms - 950 * us},
      {"one outlier is not paid for", after({10 * us, 10 * us, 5 * nanos_per_ms}), 500 * us,
       490 * us},
      {"too little left to sleep", after({460 * us, 460 * us}), 500 * us, 0},
      {"early wake-ups count as on time", after({-30 * us, -40 * us}), 500 * us, 500 * us},
      {"a coarser timer is borne beyond the longest spin",
       after({16 * nanos_per_ms, 16 * nanos_per_ms}), 100 * nanos_per_ms,
       100 * nanos_per_ms - TimerLateness::max_spin},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lateness.sleep_of(c.span), c.sleep) << c.what;
}

TEST(TimerLateness, OnlyTheRecentWakeUpsCount) {
  TimerLateness lateness = after({900 * us, 900 * us});
  // Starts after the 10 and 20 ms used by after(), so the notes stay in time order.
  Nanos planned = nanos_per_s;
  // As many notes as the history keeps, which pushes out both of the 900 us ones.
  for (std::size_t i = 0; i < TimerLateness::kept; ++i, planned += nanos_per_ms)
    lateness.note(planned, planned + 20 * us);
  EXPECT_EQ(lateness.expected(), 20 * us);
}

}  // namespace
}  // namespace varnix::platform
