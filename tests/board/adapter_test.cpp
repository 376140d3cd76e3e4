// The USB adapter's receive side in front of the board: packets at the
// latency timer or when 62 bytes are in, echoes included.

#include "board/adapter.h"

#include <gtest/gtest.h>

#include "tests/board/board_fixture.h"

namespace board::testing {
namespace {

using detail::AdapterReceiver;

constexpr Nanos latency = 16 * ms;

// Feeds bytes into an adapter and records when the host gets each.
struct AdapterSide {
  AdapterReceiver adapter{latency};
  Recorder host;

  void line_brings(std::uint8_t byte, Nanos at) { adapter.receive(byte, at); }
  void run_until(Nanos until) {
    for (auto next = adapter.next_packet(); next && *next <= until; next = adapter.next_packet()) {
      adapter.deliver(*next, host);
    }
    adapter.deliver(until, host);
  }
};

TEST(Adapter, HoldsBytesUntilItsTimerRunsOut) {
  AdapterSide side;
  side.line_brings(0x11, 3 * ms);
  side.line_brings(0x22, 5 * ms);
  EXPECT_EQ(side.adapter.next_packet(), latency);
  side.run_until(latency - 1);
  EXPECT_TRUE(side.host.bytes.empty());
  side.run_until(latency);
  ASSERT_EQ(side.host.bytes.size(), 2u);
  EXPECT_EQ(side.host.bytes[0].byte, 0x11);
  EXPECT_EQ(side.host.bytes[1].arrival, latency);
  EXPECT_EQ(side.adapter.next_packet(), std::nullopt);
}

TEST(Adapter, AnIdleTimerKeepsTicking) {
  // Nothing came for a long while: the next byte waits only for the next
  // tick, not for a whole period from its own arrival.
  AdapterSide side;
  side.run_until(10 * latency + 2 * ms);
  side.line_brings(0x33, 10 * latency + 5 * ms);
  EXPECT_EQ(side.adapter.next_packet(), 11 * latency);
}

TEST(Adapter, AFullPacketGoesAtOnceAndStartsTheTimerOver) {
  AdapterSide side;
  const Nanos gap = 100'000;  // 0.1 ms apart
  for (std::size_t i = 0; i < AdapterReceiver::packet_size + 1; ++i) {
    side.line_brings(static_cast<std::uint8_t>(i), 1 * ms + static_cast<Nanos>(i) * gap);
  }
  const Nanos full_at = 1 * ms + static_cast<Nanos>(AdapterReceiver::packet_size - 1) * gap;
  side.run_until(full_at);
  ASSERT_EQ(side.host.bytes.size(), AdapterReceiver::packet_size);
  EXPECT_EQ(side.host.bytes.back().arrival, full_at);
  // The 63rd byte waits for a whole period from the full packet.
  EXPECT_EQ(side.adapter.next_packet(), full_at + latency);
  side.run_until(full_at + latency);
  ASSERT_EQ(side.host.bytes.size(), AdapterReceiver::packet_size + 1);
  EXPECT_EQ(side.host.bytes.back().byte, AdapterReceiver::packet_size);
}

TEST(Adapter, TheBoardsEchoesAndAnswersComeInItsPackets) {
  BoardConfig config;
  config.adapter_latency = latency;
  HostSide host(config);
  host.send({0x00});  // the probe: its echo, then 55h
  host.wait(latency);
  ASSERT_EQ(host.rx.bytes.size(), 2u);
  EXPECT_EQ(host.rx.bytes[0].byte, 0x00);
  EXPECT_EQ(host.rx.bytes[1].byte, 0x55);
  EXPECT_EQ(host.rx.bytes[0].arrival, latency);
  EXPECT_EQ(host.rx.bytes[1].arrival, latency);
}

TEST(Adapter, WithoutLatencyTheBoardAnswersAsBefore) {
  HostSide host;
  const Nanos end = host.send({0x00});
  host.wait(2 * ms);
  ASSERT_EQ(host.rx.bytes.size(), 2u);
  EXPECT_EQ(host.rx.bytes[0].arrival, end);
  EXPECT_EQ(host.rx.bytes[1].arrival, end + host.character_time());
}

}  // namespace
}  // namespace board::testing
