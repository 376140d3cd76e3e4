/*
 * Checks the countdown kept by the installed tick handler on the virtual PC: it drops by one a
 * tick, reloads after zero and stands still while the handler is not hooked. The tests wait in
 * whole ticks and compare the counter with its reload value.
 */
#include "tests/timing/timing_fixture.h"
#include "tests/timing/virtual_time.h"

namespace varnix::testing {
namespace {

void wait_ticks(int ticks) {
  // The cast drops the fraction, so the added 1 keeps the wait just above whole ticks: 3 ticks are
  // 164.8 ms and become 165.
  platform::delay_ms(static_cast<std::uint16_t>(ticks * tick_period_ns / 1e6 + 1));
}

TEST_F(TimingTest, HookCountsTicksAndRemovalPutsTheOldHandlerBack) {
  const platform::InterruptHandler bios_handler = platform::vector_get(tick_vector);

  const std::uint16_t correction = timer_hook_install();
  EXPECT_EQ(platform::vector_get(tick_vector), &tick_handler);
  EXPECT_EQ(correction, delay_correction);
  EXPECT_EQ(tick_countdown.load(), tick_reload);

  wait_ticks(3);
  EXPECT_EQ(tick_countdown.load(), tick_reload - 3);

  timer_hook_remove();
  EXPECT_EQ(platform::vector_get(tick_vector), bios_handler);
  wait_ticks(2);
  EXPECT_EQ(tick_countdown.load(), tick_reload - 3) << "the counter stands still once removed";
}

TEST_F(TimingTest, TickAtZeroReloadsInsteadOfGoingNegative) {
  timer_hook_install();
  tick_countdown.store(1);
  wait_ticks(1);
  // Zero lasts a tick of its own before the reload, so a full round takes tick_reload + 1 ticks.
  EXPECT_EQ(tick_countdown.load(), 0);
  wait_ticks(1);
  EXPECT_EQ(tick_countdown.load(), tick_reload);
  wait_ticks(1);
  EXPECT_EQ(tick_countdown.load(), tick_reload - 1);
}

TEST_F(TimingTest, CounterStandsStillBeforeInstallation) {
  wait_ticks(2);
  EXPECT_EQ(tick_countdown.load(), 0);
}

}  // namespace
}  // namespace varnix::testing
