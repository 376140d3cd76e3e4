// Polls on counter 0 that the machine sleeps through on the real clock: a
// byte for the device still goes out at once, and a device's input does not
// break the sleep.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/line/line_backend.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/types/pc_registers.h"

namespace varnix::platform {
namespace {

constexpr Nanos us = 1'000;
constexpr std::uint16_t com2 = 0x2F8;
constexpr std::uint16_t lcr_port = com2 + 3;
constexpr std::uint16_t lsr_port = com2 + 5;
constexpr Nanos pause = 500 * us;

// A host device as the machine sees one: it has a descriptor to wait on, and
// a byte the UART hands it is due for the device a moment later. It notes
// how late each byte went out and when the machine served it.
class HeldDevice final : public LineBackend {
 public:
  HeldDevice(WaitHandle input, Nanos hold, bool releases = false)
      : input_(input), hold_(hold), releases_(releases) {}
  void configure(const LineSettings&, Nanos) override {}
  void set_modem_lines(bool, bool, Nanos) override {}
  void transmit(std::uint8_t, Nanos start, Nanos) override {
    started_ = start;
    due_ = start + hold_;
  }
  // A device that can send what it holds as soon as the program stops writing.
  void release_output(Nanos now) override {
    if (!releases_ || !due_) return;
    released.push_back(now - started_);
    due_.reset();
  }
  void service(Nanos now, LineReceiver&) override {
    served.push_back(now);
    if (due_ && now >= *due_) {
      lateness.push_back(now - *due_);
      due_.reset();
    }
  }
  std::optional<Nanos> next_event() const override { return due_; }
  WaitHandle wait_descriptor() const override { return input_; }
  bool lost() const override { return false; }

  std::vector<Nanos> lateness;
  std::vector<Nanos> served;
  std::vector<Nanos> released;  // how long after its start each byte was let go

 private:
  WaitHandle input_;
  Nanos hold_;
  bool releases_;
  Nanos started_ = 0;
  std::optional<Nanos> due_;
};

// The program's pause after it looked at the line: counter 0 latched and
// read until `span` has gone by.
void poll_counter0(Nanos span) {
  port_in(lsr_port);
  const auto read = [] {
    port_out(pit::command_port, pit::latch_counter0);
    const std::uint8_t low = port_in(pit::counter0_port);
    const std::uint8_t high = port_in(pit::counter0_port);
    return static_cast<std::uint16_t>(low | high << 8);
  };
  const std::int64_t wanted = span * pit::input_hz / nanos_per_s;
  std::uint16_t last = read();
  for (std::int64_t passed = 0; passed < wanted;) {
    const std::uint16_t now = read();
    passed += static_cast<std::uint16_t>(last - now);  // it counts down and wraps
    last = now;
  }
}

class SleepingPoll : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  HeldDevice& attach(Machine& machine, Nanos hold, bool releases = false) {
    auto device = std::make_unique<HeldDevice>(pipe_[0], hold, releases);
    HeldDevice& held = *device;
    machine.attach_serial(1, std::move(device));
    port_out(lcr_port, 0x80);  // 57600 bit/s, 8N2
    port_out(com2 + 0, 0x02);
    port_out(com2 + 1, 0x00);
    port_out(lcr_port, 0x07);
    for (int i = 0; i < 3; ++i) poll_counter0(pause);  // the machine learns the pause
    return held;
  }
  void make_input_waiting() { ASSERT_EQ(::write(pipe_[1], "x", 1), 1); }

  static MachineConfig real_clock() {
    MachineConfig config;
    config.clock = ClockKind::Real;
    return config;
  }

 private:
  int pipe_[2] = {-1, -1};
};

// A byte falls due for the device a few microseconds after the program wrote
// it, in the middle of the pause that follows: between two yield points, as
// the machine plans its sleep. It goes out then, not at the wake-up.
TEST_F(SleepingPoll, AByteDueForTheDeviceGoesOutBeforeTheMachineSleeps) {
  Machine machine(real_clock());
  MachineBinding binding(machine);
  HeldDevice& device = attach(machine, 3 * us);
  for (int i = 0; i < 40; ++i) {
    port_out(com2, static_cast<std::uint8_t>(i));
    poll_counter0(pause);
  }
  ASSERT_EQ(device.lateness.size(), 40u);
  // Sent at the wake-up it would be most of the pause late.
  EXPECT_LT(*std::max_element(device.lateness.begin(), device.lateness.end()), pause / 2);
}

// The program writes nothing while it polls: a device that can let its byte
// go early is told so as the machine goes to sleep, and the machine neither
// spins through the hold nor wakes for it.
TEST_F(SleepingPoll, AHeldByteIsLetGoAsTheMachineGoesToSleep) {
  Machine machine(real_clock());
  MachineBinding binding(machine);
  HeldDevice& device = attach(machine, 100 * us, true);
  for (int i = 0; i < 40; ++i) {
    port_out(com2, static_cast<std::uint8_t>(i));
    device.served.clear();
    poll_counter0(pause);
    Nanos longest = 0;
    for (std::size_t j = 1; j < device.served.size(); ++j)
      longest = std::max(longest, device.served[j] - device.served[j - 1]);
    EXPECT_GT(longest, pause / 2) << "byte " << i << ": the machine did not sleep";
  }
  EXPECT_TRUE(device.lateness.empty()) << "a byte waited for its hold";
  ASSERT_EQ(device.released.size(), 40u);
  EXPECT_LT(*std::max_element(device.released.begin(), device.released.end()), pause / 2);
}

// Input waiting on the device cannot end a poll on the counter: the machine
// sleeps through the pause all the same, instead of waking again and again.
TEST_F(SleepingPoll, InputWaitingOnTheDeviceDoesNotBreakTheSleep) {
  Machine machine(real_clock());
  MachineBinding binding(machine);
  HeldDevice& device = attach(machine, 3 * us);
  make_input_waiting();
  device.served.clear();
  poll_counter0(pause);
  ASSERT_GE(device.served.size(), 2u);
  Nanos longest = 0;
  for (std::size_t i = 1; i < device.served.size(); ++i)
    longest = std::max(longest, device.served[i] - device.served[i - 1]);
  EXPECT_GT(longest, pause / 2) << "the machine kept waking for the waiting input";
}

}  // namespace
}  // namespace varnix::platform
