/*
 * Checks elapsed time built from BIOS ticks and readings of counter 0, which counts down, first as
 * arithmetic on given values and then by timing waits on the virtual clock. Both halves cover the
 * wrap of the counter, where the tick count may lag by one. The runs bring the counter to a chosen
 * value first and then toggle the stopwatch around the wait, since the same call starts and stops
 * it.
 */
#include "tests/timing/timing_fixture.h"
#include "tests/timing/virtual_time.h"

namespace varnix::testing {
namespace {

struct ArithmeticCase {
  const char* name;
  std::uint32_t ticks;
  std::uint16_t start_count;
  std::uint16_t stop_count;
  std::int32_t total;  // counts
};
void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << c.name; }

class StopwatchArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(StopwatchArithmetic, CombinesTicksAndCounts) {
  const ArithmeticCase& c = GetParam();
  EXPECT_FLOAT_EQ(stopwatch_seconds(c.ticks, c.start_count, c.stop_count),
                  static_cast<float>(c.total / 1193200.0));
}

// The total is ticks * 65536 + start - stop, with one more 65536 when no tick is counted but stop
// lies above start: 100 to 65000 gives 636 counts. With one tick counted, 1000 to 60481 gives
// 6055.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopwatchArithmetic,
    ::testing::Values(ArithmeticCase{"WithinOneTick", 0, 50000, 10000, 40000},
                      // Counter 0 wrapped but the BIOS has not counted that tick yet.
                      ArithmeticCase{"WrapNotYetCounted", 0, 100, 65000, 65536 + 100 - 65000},
                      // One tick counted, counter 0 now above its start value.
                      ArithmeticCase{"OneTickCounterHigher", 1, 1000, 60481, 65536 + 1000 - 60481},
                      ArithmeticCase{"SeveralTicks", 5, 200, 100, 5 * 65536 + 100},
                      ArithmeticCase{"Nothing", 0, 7, 7, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct RunCase {
  const char* name;
  std::uint16_t start_count;
  std::uint16_t wait_ms;
  bool interrupts_off_while_waiting;  // the tick on the wrap stays uncounted
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class StopwatchRun : public TimingTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(StopwatchRun, MeasuresTheVirtualTimeBetweenTwoCalls) {
  const RunCase& c = GetParam();
  run_until_count(c.start_count);
  const platform::Nanos start = machine.now();
  EXPECT_EQ(stopwatch_toggle(), 0.0f);
  // From 2000 the counter wraps after about 1.7 ms, inside the 5 ms wait. The tick must stay
  // uncounted until the second call has taken its readings, so interrupts return only after it.
  if (c.interrupts_off_while_waiting) platform::interrupts_off();
  platform::delay_ms(c.wait_ms);
  const platform::Nanos stop = machine.now();
  const float seconds = stopwatch_toggle();
  if (c.interrupts_off_while_waiting) platform::interrupts_on();

  const double counts = counts_between(start, stop);
  // 8 counts are about 6.7 us, room for the time that reading the counter itself takes.
  EXPECT_NEAR(seconds, counts / 1193200.0, 8 / 1193200.0);
  EXPECT_EQ(stopwatch_toggle(), 0.0f) << "the third call starts a new measurement";
}

INSTANTIATE_TEST_SUITE_P(Cases, StopwatchRun,
                         ::testing::Values(RunCase{"WithinOneTick", 60000, 10, false},
                                           RunCase{"WrapCountedByTheBios", 2000, 5, false},
                                           RunCase{"WrapNotYetCountedByTheBios", 2000, 5, true},
                                           RunCase{"SeveralTicks", 30000, 400, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace varnix::testing
