// Counter 0, the IRQ0 tick, the 8259 and the ways machine time passes.

#include <gtest/gtest.h>

#include <vector>

#include "machine_fixture.h"

namespace varnix::platform::testing {
namespace {

constexpr Nanos ms = 1'000'000;
constexpr Nanos us = 1'000;

// The user tick hook of these tests: when it ran, and how deep it was nested.
std::vector<Nanos> hook_times;
int hook_depth = 0;
int hook_max_depth = 0;
Nanos hook_delay = 0;  // > 0: the first call waits this long inside the handler

void recording_hook() {
  ++hook_depth;
  hook_max_depth = std::max(hook_max_depth, hook_depth);
  hook_times.push_back(bound_machine().now());
  if (hook_delay > 0) {
    Nanos span = hook_delay;
    hook_delay = 0;
    delay_ms(static_cast<std::uint16_t>(span / ms));
  }
  --hook_depth;
}

class TimerTest : public MachineTest {
 protected:
  void SetUp() override {
    hook_times.clear();
    hook_depth = hook_max_depth = 0;
    hook_delay = 0;
    vector_set(0x1C, recording_hook);
  }
};

TEST_F(TimerTest, CounterWrapsExactlyWhenTheTickFalls) {
  const Nanos first_tick = tick_instant(1);
  run_to(first_tick - 5 * us);
  std::uint16_t before = read_counter0();
  EXPECT_EQ(bios_ticks(), 0u);
  EXPECT_GT(before, 0);
  EXPECT_LT(before, 10);  // a few counts short of the wrap

  run_to(first_tick);
  std::uint16_t after = read_counter0();
  EXPECT_EQ(bios_ticks(), 1u);
  EXPECT_GT(after, 0xFFF0);
  ASSERT_EQ(hook_times.size(), 1u);
  EXPECT_EQ(hook_times[0], first_tick);
}

TEST_F(TimerTest, CounterAndTickCountFollowTheClock) {
  for (Nanos t : {7 * ms, 999 * ms, 60'000 * ms}) {
    run_to(t);
    port_out(pit::command_port, pit::latch_counter0);
    const Nanos latched_at = machine.now();
    const std::int64_t counts =
        static_cast<std::int64_t>(static_cast<long double>(latched_at) * 1193182.0L / 1e9L);
    const int low = port_in(pit::counter0_port);
    const int high = port_in(pit::counter0_port);
    EXPECT_EQ(low | high << 8, (65536 - counts % 65536) % 65536) << "at " << t;
    EXPECT_EQ(bios_ticks(), static_cast<std::uint32_t>(counts / 65536)) << "at " << t;
    EXPECT_EQ(hook_times.size(), counts / 65536) << "every tick reaches INT 1Ch";
  }
}

struct Gate {
  const char* name;
  void (*close)();
  void (*open)();
};
void PrintTo(const Gate& c, std::ostream* os) { *os << c.name; }

class TickGateTest : public TimerTest, public ::testing::WithParamInterface<Gate> {};

TEST_P(TickGateTest, TicksHeldBackAreDeliveredOnceWhenLetThrough) {
  GetParam().close();
  delay_ms(300);  // five ticks fall meanwhile
  EXPECT_TRUE(hook_times.empty());
  EXPECT_EQ(bios_ticks(), 0u);

  const Nanos opened = machine.now();
  GetParam().open();
  ASSERT_EQ(hook_times.size(), 1u) << "one latched request, not one per missed tick";
  EXPECT_GE(hook_times[0], opened);
  EXPECT_EQ(bios_ticks(), 1u);

  delay_ms(100);
  EXPECT_EQ(hook_times.size(), 3u);  // and later ticks flow again
}

INSTANTIATE_TEST_SUITE_P(
    Gates, TickGateTest,
    ::testing::Values(Gate{"InterruptFlag", interrupts_off, interrupts_on},
                      Gate{"MaskBit0",
                           [] { port_out(pic::mask_port, port_in(pic::mask_port) | 0x01); },
                           [] { port_out(pic::mask_port, port_in(pic::mask_port) & 0xFE); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

int timer_entries = 0;
void timer_without_eoi() { ++timer_entries; }

TEST_F(TimerTest, InServiceLineWaitsForEndOfInterrupt) {
  timer_entries = 0;
  vector_set(0x08, timer_without_eoi);
  delay_ms(300);
  EXPECT_EQ(timer_entries, 1) << "line 0 in service holds back the later ticks";
  port_out(pic::command_port, pic::read_isr);
  EXPECT_EQ(port_in(pic::command_port), 0x01);

  port_out(pic::command_port, pic::eoi_nonspecific);
  EXPECT_EQ(timer_entries, 2) << "the latched tick follows the EOI at once";
}

TEST_F(TimerTest, HandlerThatWaitsIsNotEnteredAgainButTimeGoesOn) {
  hook_delay = 200 * ms;
  delay_ms(100);  // the first tick, at 54.9 ms, waits 200 ms inside the handler
  EXPECT_EQ(hook_max_depth, 1);
  ASSERT_GE(hook_times.size(), 2u);
  EXPECT_GE(hook_times[1], hook_times[0] + 200 * ms);
  // Ticks 2..4 fell during the wait and came as one.
  EXPECT_EQ(hook_times.size(), 2u);
  EXPECT_EQ(bios_ticks(), 2u);
  delay_ms(100);  // ticks 5 and 6, at 274.6 and 329.6 ms
  EXPECT_EQ(hook_times.size(), 4u);
}

TEST_F(TimerTest, DelayLastsExactlyItsTimeAndDeliversEveryTick) {
  run_to(3 * ms + 123);
  const Nanos start = machine.now();
  delay_ms(1000);
  EXPECT_EQ(machine.now(), start + 1000 * ms);
  ASSERT_EQ(hook_times.size(), 18u);
  for (std::size_t k = 0; k < hook_times.size(); ++k)
    EXPECT_EQ(hook_times[k], tick_instant(static_cast<std::int64_t>(k) + 1)) << "tick " << k + 1;
}

TEST_F(TimerTest, RelaxJumpsToTheNextEventButCreepsWhileCounter0IsPolled) {
  cpu_relax();
  EXPECT_EQ(hook_times.size(), 1u);
  EXPECT_EQ(hook_times[0], tick_instant(1));

  // A loop timing itself on counter 0 (as a fine delay does) must see every
  // count go by, not a jump to the next tick.
  const std::uint16_t start = read_counter0();
  std::uint16_t elapsed = 0;
  while ((elapsed = static_cast<std::uint16_t>(start - read_counter0())) < 595) cpu_relax();
  EXPECT_LE(elapsed, 600);
}

TEST_F(TimerTest, RelaxNeverStandsStill) {
  run_to(tick_instant(1) - 100);  // the next event is 100 ns away
  const Nanos before = machine.now();
  cpu_relax();
  EXPECT_GE(machine.now(), before + us);
}

}  // namespace
}  // namespace varnix::platform::testing
