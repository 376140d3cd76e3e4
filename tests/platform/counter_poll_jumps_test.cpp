// The virtual clock's jumps over polls on counter 0: a program sees the same
// readings at the same times as when the machine steps through every one.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine_fixture.h"
#include "platform/machine/counter_polls.h"
#include "uart_test_line.h"

namespace varnix::platform::testing {
namespace {

constexpr Nanos us = nanos_per_us;
constexpr Nanos nothing_due = 3600 * nanos_per_s;
constexpr Nanos step = 3 * us;  // one pass of a loop of latch and two reads

// Polls of `readings` latches `step` apart from `start`, each followed by a
// yield point of something else; returns when the next one may start.
Nanos run_polls(CounterPollForesight& foresight, Nanos start, int polls, int readings) {
  Nanos t = start;
  for (int p = 0; p < polls; ++p) {
    for (int i = 0; i < readings; ++i) foresight.latched(t + i * step, false, 0);
    foresight.other_access();
    t += readings * step + 100 * us;
  }
  return t;
}

TEST(CounterPollForesight, LandsOnTheStepBeforeWhatTheRecentPollsReached) {
  CounterPollForesight foresight;
  const Nanos t = run_polls(foresight, 0, 2, 167);
  ASSERT_EQ(foresight.still_going_at(), 165 * step);
  for (int i = 0; i < 3; ++i) foresight.latched(t + i * step, false, 0);
  const auto target = foresight.jump_target(t + 3 * step, nothing_due);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, t + 164 * step) << "a step short of the reading the polls went on at";
}

TEST(CounterPollForesight, OneCleanPassAfterAHandlerShowsTheLoopGoingOn) {
  CounterPollForesight foresight;
  const Nanos t = run_polls(foresight, 0, 2, 167);
  for (int i = 0; i < 3; ++i) foresight.latched(t + i * step, false, 0);
  const Nanos handler = 10 * us;
  foresight.latched(t + 3 * step + handler, false, 1);
  EXPECT_FALSE(foresight.jump_target(t + 4 * step + handler, nothing_due));
  foresight.latched(t + 4 * step + handler, false, 1);
  EXPECT_TRUE(foresight.jump_target(t + 5 * step + handler, nothing_due));
}

TEST(CounterPollForesight, StopsAtTheMachinesNextEvent) {
  CounterPollForesight foresight;
  const Nanos t = run_polls(foresight, 0, 2, 167);
  for (int i = 0; i < 3; ++i) foresight.latched(t + i * step, false, 0);
  const Nanos event = t + 100 * step + 1 * us;
  EXPECT_EQ(foresight.jump_target(t + 3 * step, event), t + 100 * step);
}

struct NoJumpCase {
  const char* name;
  int learnt_polls;
  bool masked;
  bool handler_in_last_pass;
  Nanos off_step;  // the next latch comes this much later than the step
};

class CounterPollForesightStays : public ::testing::TestWithParam<NoJumpCase> {};

TEST_P(CounterPollForesightStays, WhereTheLoopIsNotSteadyOrNothingWasLearnt) {
  const NoJumpCase c = GetParam();
  CounterPollForesight foresight;
  const Nanos t = run_polls(foresight, 0, c.learnt_polls, 167);
  foresight.latched(t, c.masked, 0);
  foresight.latched(t + step, c.masked, 0);
  foresight.latched(t + 2 * step, c.masked, c.handler_in_last_pass ? 1 : 0);
  EXPECT_FALSE(foresight.jump_target(t + 3 * step + c.off_step, nothing_due));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CounterPollForesightStays,
    ::testing::Values(NoJumpCase{"one_poll_learnt", 1, false, false, 0},
                      NoJumpCase{"interrupts_off", 2, true, false, 0},
                      NoJumpCase{"a_handler_ran_in_the_last_pass", 2, false, true, 0},
                      NoJumpCase{"the_latch_comes_off_its_step", 2, false, false, 1 * us}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CounterPollForesight, ForgetsWhenThePollEndedOnTheReadingItJumpedTo) {
  CounterPollForesight foresight;
  Nanos t = run_polls(foresight, 0, 2, 167);
  for (int i = 0; i < 3; ++i) foresight.latched(t + i * step, false, 0);
  const auto target = foresight.jump_target(t + 3 * step, nothing_due);
  ASSERT_TRUE(target);
  foresight.jumped();
  foresight.latched(*target, false, 0);
  foresight.other_access();
  EXPECT_FALSE(foresight.still_going_at());
}

// A program writing a byte and pausing on counter 0 after it, as a write
// does; the transmitter's interrupt, the ticks and the echo come in the
// middle of its pauses.
struct Seen {
  Nanos end;
  std::uint16_t last_reading;
  bool operator==(const Seen&) const = default;
};

constexpr std::uint16_t base = 0x2F8;
int readings_taken = 0;

std::uint16_t read_counter() {
  ++readings_taken;
  port_out(pit::command_port, pit::latch_counter0);
  const std::uint8_t low = port_in(pit::counter0_port);
  const std::uint8_t high = port_in(pit::counter0_port);
  return static_cast<std::uint16_t>(low | high << 8);
}

void serial_isr() {
  (void)port_in(base + 2);  // IIR: acknowledges THRE
  while (port_in(base + 5) & 0x01) (void)port_in(base);
  port_out(pic::command_port, pic::eoi_nonspecific);
}

struct ProgramCase {
  const char* name;
  std::uint16_t first_counts;  // the pause of the first half of the bytes
  std::uint16_t later_counts;  // and of the second
};

std::vector<Seen> pausing_program(const MachineConfig& config, const ProgramCase& c, int bytes,
                                  int& readings) {
  Machine machine(config);
  MachineBinding binding(machine);
  auto line = std::make_unique<ScriptedLine>();
  ScriptedLine* wire = line.get();
  machine.attach_serial(1, std::move(line));
  port_out(base + 3, 0x80);
  port_out(base + 0, 0x02);
  port_out(base + 1, 0x00);
  port_out(base + 3, 0x07);
  vector_set(0x0B, serial_isr);
  port_out(base + 4, 0x0B);
  port_out(base + 1, 0x03);
  port_out(pic::mask_port, static_cast<std::uint8_t>(port_in(pic::mask_port) & ~0x08));

  readings_taken = 0;
  std::vector<Seen> seen;
  for (int i = 0; i < bytes; ++i) {
    port_out(base, static_cast<std::uint8_t>(i));
    wire->arrive(machine.now() + 191 * us, static_cast<std::uint8_t>(i));
    const std::uint16_t counts = i < bytes / 2 ? c.first_counts : c.later_counts;
    const std::uint16_t start = read_counter();
    std::uint16_t reading = start;
    while (static_cast<std::uint16_t>(start - reading) < counts) reading = read_counter();
    seen.push_back({machine.now(), reading});
  }
  readings = readings_taken;
  return seen;
}

class CounterPollJumps : public ::testing::TestWithParam<ProgramCase> {};

// 300 bytes: about four ticks fall inside the pauses, besides every byte's
// transmitter interrupt and echo.
TEST_P(CounterPollJumps, ThePausingProgramSeesWhatItSeesSteppingWithFewerReadings) {
  MachineConfig stepping;
  stepping.step_counter_polls = true;
  int stepped_readings = 0;
  int jumped_readings = 0;
  const std::vector<Seen> stepped = pausing_program(stepping, GetParam(), 300, stepped_readings);
  const std::vector<Seen> jumped = pausing_program({}, GetParam(), 300, jumped_readings);
  EXPECT_EQ(jumped, stepped);
  EXPECT_LT(jumped_readings * 5, stepped_readings);
}

// A pause shorter than every recent one is not foreseeable: the pauses of a
// program get longer or stay, as VARNIX's own (the calibration's run with
// interrupts off and are never jumped over).
INSTANTIATE_TEST_SUITE_P(Programs, CounterPollJumps,
                         ::testing::Values(ProgramCase{"one_pause", 595, 595},
                                           ProgramCase{"longer_pauses_later", 300, 595}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace varnix::platform::testing
