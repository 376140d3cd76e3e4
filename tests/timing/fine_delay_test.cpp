#include "tests/timing/timing_fixture.h"
#include "tests/timing/virtual_time.h"

namespace varnix::testing {
namespace {

struct TargetCase {
  std::uint16_t us;
  std::uint16_t correction;
  std::uint16_t target;
};
std::string name_of(const TargetCase& c) {
  return std::to_string(c.us) + "_us_less_" + std::to_string(c.correction);
}
void PrintTo(const TargetCase& c, std::ostream* os) { *os << name_of(c); }

class FineDelayTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(FineDelayTarget, TakesTheCorrectionOffAndNeverWraps) {
  timing_records_reset();
  delay_correction = GetParam().correction;
  EXPECT_EQ(fine_delay_target(GetParam().us), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Cases, FineDelayTarget,
                         ::testing::Values(TargetCase{100, 0, 119},   // the calibration's loop
                                           TargetCase{500, 20, 575},  // 595 less the correction
                                           TargetCase{500, 16, 579},  // the correction at start
                                           TargetCase{10, 11,
                                                      0},  // 11 counts, not above the correction
                                           TargetCase{9, 11, 0},         // would wrap to 65534
                                           TargetCase{55050, 0, 65535},  // 65535 counts: still fits
                                           TargetCase{55051, 0, 65535},  // 65536 counts: clamped
                                           TargetCase{65535, 16, 65535}),  // 78017 counts: clamped
                         [](const auto& param_info) { return name_of(param_info.param); });

struct DurationCase {
  const char* name;
  std::uint16_t start_count;
  std::uint16_t us;
  double counts;  // the wait the call should last
};
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class FineDelayDuration : public TimingTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(FineDelayDuration, LastsItsTargetOnTheVirtualClock) {
  delay_correction = 20;
  run_until_count(GetParam().start_count);
  const platform::Nanos before = machine.now();
  fine_delay(GetParam().us);
  const double counts = counts_between(before, machine.now());
  // The last reading may come up to one reading (3 us) after the target,
  // and the first one costs 3 us before the count starts.
  EXPECT_GE(counts, GetParam().counts - 1);
  EXPECT_LE(counts, GetParam().counts + 9);
}

INSTANTIATE_TEST_SUITE_P(Cases, FineDelayDuration,
                         ::testing::Values(DurationCase{"NoWrap", 30000, 500, 575},
                                           DurationCase{"AcrossTheWrapOfCounter0", 100, 500, 575},
                                           DurationCase{"AtOrBelowTheCorrection", 30000, 10, 0},
                                           DurationCase{"ClampedToOneCycle", 30000, 60000, 65535}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TimingTest, CalibrationMakesTheWholeCallLastTheTimeAsked) {
  const std::uint16_t correction = timer_hook_install();
  EXPECT_GT(correction, 0);
  EXPECT_LT(correction, 119) << "more than the whole calibration delay";

  const platform::Nanos before = machine.now();
  fine_delay(500);
  const double counts = counts_between(before, machine.now());
  // 595 counts were asked for. Never shorter than one count less (the
  // target loader needs its pause), and longer by at most one reading of the
  // counter (3 us, about 3.6 counts), where the loop's last reading falls.
  EXPECT_GE(counts, 594 - 0.5);
  EXPECT_LE(counts, 595 + 3.6);
}

}  // namespace
}  // namespace varnix::testing
