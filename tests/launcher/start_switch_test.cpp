// The start switch's waits on the virtual clock: a status line the test moves
// at machine times of its own, through the debounce; ESC and the end of the
// input cutting a wait short, and the reset box that then makes no reset.

#include "programs/varnix/start_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/types/key_codes.h"
#include "programs/varnix/board_reset.h"

namespace varnix {
namespace {

namespace pf = platform;
using pf::Nanos;

constexpr Nanos ms = pf::nanos_per_ms;
// A key that never comes in time: the input goes on while the waits run.
constexpr Nanos far_away = 3600 * pf::nanos_per_s;

// The line's level from each time on, as the switch moves it.
using Moves = std::vector<std::pair<Nanos, bool>>;

class SwitchWait : public ::testing::Test {
 protected:
  SwitchWait() {
    options_.line = pf::StartLine{pf::StatusLine::Cts, false};
    options_.debounce = 50 * ms;
  }

  // The switch follows `moves` (CTS asserted while the level is true).
  StartSwitch& follow(Moves moves) {
    moves_ = std::move(moves);
    start_.use_source(
        [this] {
          bool level = false;
          for (const auto& [at, to] : moves_) {
            if (at <= machine_.now()) level = to;
          }
          return pf::ModemStatus{level, false, false, false};
        },
        true);
    return start_;
  }

  void keys_go_on() { machine_.schedule_key(far_away, 'x'); }

  pf::Machine machine_;
  pf::MachineBinding binding_{machine_};
  StartOptions options_;
  StartSwitch start_{machine_, options_};
  Moves moves_;
};

struct SeatCase {
  const char* name;
  Moves moves;
  Nanos seated_at;
};
void PrintTo(const SeatCase& c, std::ostream* os) { *os << c.name; }

class SeatWait : public SwitchWait, public ::testing::WithParamInterface<SeatCase> {};

TEST_P(SeatWait, StartsOnceTheSwitchHasHeldForTheDebounce) {
  keys_go_on();
  follow(GetParam().moves).stage_begins(RunStage::ResetPrompt);
  EXPECT_TRUE(start_.seated());
  EXPECT_FALSE(start_.cut_short());
  EXPECT_EQ(machine_.now(), GetParam().seated_at);
  EXPECT_NE(machine_.screen_text().find("Установите плату (ESC - отказ)..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeatWait,
    ::testing::Values(
        SeatCase{"steady", {{100 * ms, true}}, 150 * ms},
        // 30 ms seated, then out again: shorter than the debounce, no start.
        SeatCase{"blip_first", {{100 * ms, true}, {130 * ms, false}, {300 * ms, true}}, 350 * ms},
        SeatCase{"bouncing", {{100 * ms, true}, {110 * ms, false}, {120 * ms, true}}, 170 * ms},
        SeatCase{"seated_from_the_start", {{0, true}}, 50 * ms}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SwitchWait, AnInvertedSwitchIsSeatedWithTheLineReleased) {
  keys_go_on();
  options_.line->inverted = true;
  follow({{0, true}, {200 * ms, false}}).stage_begins(RunStage::ResetPrompt);
  EXPECT_TRUE(start_.seated());
  EXPECT_EQ(machine_.now(), 250 * ms);
}

TEST_F(SwitchWait, AfterTheRunItWaitsUntilTheBoardIsTakenOut) {
  keys_go_on();
  follow({{100 * ms, true}, {3000 * ms, false}, {3020 * ms, true}, {3100 * ms, false}});
  start_.stage_begins(RunStage::ResetPrompt);
  machine_.run_until(2000 * ms);  // the run
  start_.ask_for_removal();
  EXPECT_TRUE(start_.wait_for_removal());
  // The board pushed back for 20 ms is still being taken out.
  EXPECT_EQ(machine_.now(), 3150 * ms);
  EXPECT_NE(machine_.screen_text().find("Снимите плату..."), std::string::npos);
}

TEST_F(SwitchWait, EscapeEndsEitherWaitAndTheResetBoxTakesIt) {
  follow({{100 * ms, true}, {1000 * ms, false}});
  machine_.schedule_key(20 * ms, pf::key_escape);
  keys_go_on();
  start_.stage_begins(RunStage::ResetPrompt);
  EXPECT_TRUE(start_.cut_short());
  EXPECT_FALSE(start_.seated());
  EXPECT_EQ(pf::key_read(), pf::key_escape);

  StartSwitch removal(machine_, options_);
  removal.use_source([] { return pf::ModemStatus{true, false, false, false}; }, true);
  keys_go_on();
  removal.stage_begins(RunStage::ResetPrompt);
  ASSERT_TRUE(removal.seated());
  machine_.schedule_key(machine_.now() + 30 * ms, pf::key_escape);
  EXPECT_FALSE(removal.wait_for_removal());
}

TEST_F(SwitchWait, WithNoKeyToComeTheWaitEndsAtOnceAndTheResetBoxMakesNoReset) {
  ResetOptions none;
  none.mode = ResetMode::None;
  BoardReset reset(machine_, none);
  reset.follow_start(&start_);
  follow({{100 * ms, true}});
  start_.stage_begins(RunStage::ResetPrompt);
  reset.stage_begins(RunStage::ResetPrompt);
  EXPECT_TRUE(start_.cut_short());
  EXPECT_EQ(machine_.now(), 0);
  // No key put in for the reset box: it finds the input ended, as ESC.
  EXPECT_EQ(pf::key_read(), pf::key_escape);
  EXPECT_TRUE(machine_.input_ran_out());
}

}  // namespace
}  // namespace varnix
