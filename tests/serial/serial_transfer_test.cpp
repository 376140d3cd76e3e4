/*
 * Checks the serial driver's transfer calls against a scripted line, on virtual time. A test opens
 * the port, schedules bytes or echoes on the line, lets time pass and then compares return codes,
 * the counters in serial_port and what the line recorded. A put returns 0 when the byte went out;
 * put and get return -1 without a port and -2 when their wait runs out. Waits are measured in
 * timer tick periods because the timeouts count ticks.
 */
#include "tests/serial/serial_fixture.h"
#include "tests/timing/virtual_time.h"

namespace varnix::testing {
namespace {

using platform::Nanos;

constexpr Nanos ms = 1'000'000;

TEST_F(SerialTest, NothingWorksWithoutAnOpenPort) {
  EXPECT_EQ(serial_put(0x41), -1);
  EXPECT_EQ(serial_get(), -1);
  EXPECT_EQ(serial_rx_available(), 0);
  EXPECT_EQ(serial_set_dtr(1), 0);
  EXPECT_EQ(serial_set_rts(1), 0);
  serial_flush_rx();
  serial_flush_tx();
  platform::delay_ms(5);
  EXPECT_TRUE(line->sent.empty());
  EXPECT_TRUE(line->modem_changes.empty());
}

TEST_F(SerialTest, OneWireDropsTheEchoesAndKeepsTheReply) {
  ASSERT_EQ(open('2'), 1);
  line->echo = true;
  line->on_sent = [](ScriptedLine& l, const ScriptedLine::Sent& s) {
    // The count already includes the byte just sent, so the reply is scheduled once, one character
    // time behind the third byte and thus after its echo.
    if (l.sent.size() == 3) l.send_at(s.end + l.current().character_time(), 0x55);
  };
  for (std::uint8_t b : std::initializer_list<std::uint8_t>{0x11, 0x22, 0x33})
    EXPECT_EQ(serial_put(b), 0);
  platform::delay_ms(5);

  ASSERT_EQ(line->sent.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_GE(line->sent[i].start, line->sent[i - 1].end) << "each byte waits for its echo";
  EXPECT_EQ(serial_rx_available(), 1);
  EXPECT_EQ(serial_get(), 0x55);
  EXPECT_EQ(serial_rx_available(), 0);
}

TEST_F(SerialTest, TwoWireKeepsEveryByteInOrderAndHandsWaitingBytesAtOnce) {
  ASSERT_EQ(open('2', 57600, -1, 0), 1);
  line->echo = true;  // a byte that comes back is data like any other
  line->send_burst(machine.now() + 2 * ms, 3, 0x10);
  // One character at 57600 baud takes under 0.2 ms, so A5h comes back well before the burst at 2
  // ms.
  EXPECT_EQ(serial_put(0xA5), 0);
  EXPECT_EQ(serial_port.echo_pending.load(), 0);
  platform::delay_ms(5);

  ASSERT_EQ(serial_rx_available(), 4);
  for (int expected : {0xA5, 0x10, 0x11, 0x12}) {
    const Nanos before = machine.now();
    EXPECT_EQ(serial_get(), expected);
    EXPECT_LT(machine.now() - before, ms / 10) << "no wait for a byte already there";
  }
}

TEST_F(SerialTest, LostEchoTimesOutTheNextPutUntilAFlush) {
  ASSERT_EQ(open('2'), 1);
  EXPECT_EQ(serial_put(0x01), 0);

  const Nanos before = machine.now();
  // The first put left its echo mark set, and this one waits for it until the tenth tick. The wait
  // starts somewhere inside a tick period, so it lasts 9 to 10 periods.
  EXPECT_EQ(serial_put(0x02), -2);
  const double periods = static_cast<double>(machine.now() - before) / tick_period_ns;
  EXPECT_GE(periods, 9.0);
  EXPECT_LE(periods, 10.01);
  EXPECT_EQ(serial_port.echo_pending.load(), 1);
  EXPECT_EQ(line->sent.size(), 1u) << "nothing is sent while an echo is due";

  // Clears the mark that the timeout left at 1. The next byte is then second on the line, as 02h
  // never reached it.
  serial_flush_tx();
  EXPECT_EQ(serial_put(0x03), 0);
  platform::delay_ms(1);
  ASSERT_EQ(line->sent.size(), 2u);
  EXPECT_EQ(line->sent[1].byte, 0x03);
}

TEST_F(SerialTest, FlushRxDropsWaitingBytesAndTheEchoMark) {
  ASSERT_EQ(open('2'), 1);
  line->send_burst(machine.now() + ms, 5);
  EXPECT_EQ(serial_put(0x01), 0);  // its echo never comes
  platform::delay_ms(5);
  serial_flush_rx();
  EXPECT_EQ(serial_rx_available(), 0);
  EXPECT_EQ(serial_port.echo_pending.load(), 0);
}

TEST_F(SerialTest, OverflowReportsTheRingSize) {
  ASSERT_EQ(open('2', 115200, -1, 0), 1);
  line->send_burst(machine.now() + ms, 1030);
  platform::delay_ms(200);
  // 1030 bytes at 115200 baud take about 90 ms, so all are in by now. The count runs past the ring
  // until serial_rx_available cuts it back, so the raw count has to be read first.
  EXPECT_EQ(serial_port.rx_count.load(), 1030);
  EXPECT_EQ(serial_rx_available(), 1024);
  EXPECT_EQ(serial_port.rx_count.load(), 1024);
}

struct TimeoutCase {
  const char* name;
  std::uint16_t start_count;  // counter 0 at the start; the tick falls at 0
  double min_periods;
  double max_periods;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class SerialGetTimeout : public SerialTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The counter runs down to 0, so the start count sets how far off the first tick is; nine full
// periods follow. From 65500 that makes 65500/65536 + 9, about 9.999 periods; from 60, about
// 9.001.
TEST_P(SerialGetTimeout, EndsOnTheTenthTick) {
  ASSERT_EQ(open('2'), 1);
  run_until_count(GetParam().start_count);
  const Nanos before = machine.now();
  EXPECT_EQ(serial_get(), -2);
  const double periods = static_cast<double>(machine.now() - before) / tick_period_ns;
  EXPECT_GE(periods, GetParam().min_periods);
  EXPECT_LE(periods, GetParam().max_periods);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialGetTimeout,
                         ::testing::Values(TimeoutCase{"RightAfterATick", 65500, 9.98, 10.0},
                                           TimeoutCase{"JustBeforeATick", 60, 9.0, 9.01}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct ModemStep {
  std::int16_t (*set)(std::int16_t);
  std::int16_t arg;
  std::uint8_t lines;  // MCR AND 03h afterwards
};

TEST_F(SerialTest, DtrAndRtsSetOnlyTheirOwnBit) {
  ASSERT_EQ(open('2'), 1);
  // Each step starts from the lines the one before left. Arguments 2 and 5 find their line already
  // on and must not turn it off.
  const ModemStep steps[] = {
      {serial_set_dtr, 1, 0x01}, {serial_set_rts, 1, 0x03}, {serial_set_dtr, 2, 0x03},
      {serial_set_dtr, 0, 0x02}, {serial_set_rts, 5, 0x02}, {serial_set_rts, 0, 0x00},
  };
  for (const ModemStep& s : steps) {
    EXPECT_EQ(s.set(s.arg), 1);
    const std::uint8_t mcr = platform::port_in(com2_base + uart::mcr);
    EXPECT_EQ(mcr & 0x03, s.lines) << "after argument " << s.arg;
    // On a PC, OUT2 gates the UART's interrupt, so a setter that cleared it would stop reception.
    EXPECT_EQ(mcr & uart::mcr_out2, uart::mcr_out2);
  }
}

TEST_F(SerialTest, KeyWaitingSeesAKeyUntilItIsRead) {
  ASSERT_EQ(open('2'), 1);
  EXPECT_EQ(key_waiting(), 0);
  machine.push_key('a');
  EXPECT_EQ(key_waiting(), 1);
  EXPECT_EQ(key_waiting(), 1) << "the test takes nothing out";
  EXPECT_EQ(platform::key_read(), 'a');
  EXPECT_EQ(key_waiting(), 0);
}

}  // namespace
}  // namespace varnix::testing
