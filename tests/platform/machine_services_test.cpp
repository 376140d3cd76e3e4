// The keyboard ring, unanswered ports, speaker, memory and the binding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_fixture.h"
#include "uart_test_line.h"

namespace varnix::platform::testing {
namespace {

// Plays both sides of the machine: the test acts as the host through the machine object, pushing
// keys, attaching a line or setting a limit, then as the program through platform calls and BIOS
// data words. The fixture gives each test a fresh machine on the virtual clock, so times can be
// compared exactly and waits cost no real time. The last test does without the fixture, because it
// needs a call made with no machine bound.
constexpr Nanos ms = 1'000'000;

std::uint16_t head() { return bios_read_word(bios::keyboard_head); }
std::uint16_t tail() { return bios_read_word(bios::keyboard_tail); }

TEST_F(MachineTest, KeyboardRingMovesHeadAndTailAndWraps) {
  EXPECT_EQ(head(), 0x1E);
  EXPECT_EQ(tail(), 0x1E);
  machine.push_keys("ab");
  EXPECT_EQ(head(), 0x1E);
  EXPECT_EQ(tail(), 0x22);
  EXPECT_EQ(key_read(), 'a');
  EXPECT_EQ(head(), 0x20);
  EXPECT_EQ(key_read(), 'b');
  EXPECT_EQ(head(), tail());

  // One slot stays free: 15 of these 20 keys fit, the rest are dropped.
  machine.push_keys("ABCDEFGHIJKLMNOPQRST");
  // A key takes two bytes, so 15 keys from 22h reach 40h, which is 20h after the wrap. That is one
  // slot behind the head; a sixteenth key would make tail equal head, which reads as empty.
  EXPECT_EQ(tail(), 0x20) << "the tail wrapped from 3Ch to 1Eh";
  std::string got;
  while (head() != tail()) got += static_cast<char>(key_read());
  EXPECT_EQ(got, "ABCDEFGHIJKLMNO");
}

TEST_F(MachineTest, KeyReadReturnsEscapeWhenNoKeyCanCome) {
  EXPECT_EQ(key_read(), key_escape) << "nothing scheduled on a test machine";
  machine.push_key('x');
  machine.end_input();
  EXPECT_EQ(key_read(), 'x') << "keys already in the ring come first";
  EXPECT_EQ(key_read(), key_escape);
}

TEST_F(MachineTest, ScheduledKeyArrivesAtItsTime) {
  machine.schedule_key(300 * ms, 'k');
  EXPECT_EQ(key_read(), 'k');
  EXPECT_GE(machine.now(), 300 * ms);
  EXPECT_LT(machine.now(), 300 * ms + 10'000);
  // Ticks are about 54.9 ms apart: the fifth falls at 274.6 ms, the sixth at 329.6 ms, after the
  // key.
  EXPECT_EQ(bios_read_dword(bios::tick_count), 5u) << "the wait delivered the ticks";
}

TEST_F(MachineTest, PortsNobodyAnswersReadFFh) {
  auto line = std::make_unique<ScriptedLine>();
  // The raw pointer is taken before ownership moves to the machine.
  ScriptedLine* com2 = line.get();
  machine.attach_serial(1, std::move(line));
  EXPECT_EQ(machine.serial_backend(1), com2);
  EXPECT_EQ(machine.serial_backend(0), nullptr);
  EXPECT_EQ(bios_read_word(bios::serial_port_table + 0), 0);
  EXPECT_EQ(bios_read_word(bios::serial_port_table + 2), 0x2F8);

  for (std::uint16_t port :
       std::initializer_list<std::uint16_t>{0x3F8, 0x3FD, 0x3E8, 0x2E8, 0x60, 0x378, 0x41}) {
    port_out(port, 0x00);
    EXPECT_EQ(port_in(port), 0xFF) << std::hex << port;
  }
  EXPECT_EQ(port_in(0x2FD), 0x60) << "COM2's LSR: transmitter idle";
}

TEST_F(MachineTest, SpeakerLogsTonesWithTheirTimes) {
  speaker_tone_on(500);
  delay_ms(100);
  speaker_tone_off();
  ASSERT_EQ(machine.speaker_log().size(), 2u);
  EXPECT_EQ(machine.speaker_log()[0].hz, 500);
  EXPECT_EQ(machine.speaker_log()[1].hz, 0);
  EXPECT_EQ(machine.speaker_log()[1].time - machine.speaker_log()[0].time, 100 * ms);
}

TEST_F(MachineTest, MemoryLimitRefusesBlocksBeyondIt) {
  machine.set_memory_limit(100'000);
  void* first = memory_alloc(65535);
  ASSERT_NE(first, nullptr);
  // 34465 bytes remain: too few for another 65535, enough for the 1000 below.
  EXPECT_EQ(memory_free_bytes(), 100'000 - 65535);
  EXPECT_EQ(memory_alloc(65535), nullptr);
  void* small = memory_alloc(1000);
  EXPECT_NE(small, nullptr);
  memory_release(first);
  memory_release(small);
  memory_release(nullptr);
  EXPECT_EQ(memory_free_bytes(), 100'000);

  machine.set_memory_limit(-1);
  EXPECT_GT(memory_free_bytes(), 0);
}

TEST(MachineBindingDeathTest, PlatformCallWithoutMachineAborts) {
  EXPECT_DEATH(port_in(0x21), "no machine bound");
}

}  // namespace
}  // namespace varnix::platform::testing
