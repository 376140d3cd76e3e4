// The tally of what came back on the line: echoes told from answers.

#include "platform/line/line_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uart_test_line.h"

namespace varnix::platform::testing {
namespace {

constexpr Nanos ms = 1'000'000;

// 's' sends the next byte, 'r' receives it, a millisecond apart; bytes in hex
// after the letter. 'w' waits a second.
LineTally tally_of(const std::vector<std::string>& events) {
  LineWatch watch;
  Nanos now = 0;
  for (const std::string& event : events) {
    now += event[0] == 'w' ? 1000 * ms : ms;
    if (event[0] == 'w') continue;
    const auto byte = static_cast<std::uint8_t>(std::stoi(event.substr(1), nullptr, 16));
    if (event[0] == 's') watch.sent(byte, now);
    if (event[0] == 'r') watch.received(byte, now);
  }
  return watch.tally();
}

TEST(LineWatch, TellsEchoesFromEverythingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    std::uint32_t echoes;
    std::vector<std::uint8_t> others;
    std::optional<std::uint8_t> reply;
  };
  const Case cases[] = {
      {"nothing came back", {"s00"}, 0, {}, std::nullopt},
      {"one wire, answered", {"s00", "r00", "r55"}, 1, {0x55}, 0x55},
      {"one wire, only the echo", {"s00", "r00"}, 1, {}, std::nullopt},
      {"two wires, answered", {"s00", "r55"}, 0, {0x55}, 0x55},
      {"garbled echo", {"s00", "rE7"}, 0, {0xE7}, 0xE7},
      // An answer may come before the echo it follows on the wire.
      {"answer before the last echo", {"s00", "s48", "r00", "r55", "r48"}, 2, {0x55}, 0x55},
      // Echoes come at once or not at all: a byte a second later is an answer.
      {"two wires, answer equal to the byte sent", {"s00", "w", "r00"}, 0, {0x00}, 0x00},
      {"frames echoed in order", {"s01", "r01", "s02", "r02", "rFE"}, 2, {0xFE}, 0xFE},
      // The reply is what came after the last byte sent.
      {"answered, then unanswered", {"s01", "r01", "r55", "s02", "r02"}, 2, {0x55}, std::nullopt},
  };
  for (const Case& c : cases) {
    const LineTally t = tally_of(c.events);
    EXPECT_EQ(t.echoes, c.echoes) << c.what;
    EXPECT_EQ(t.first_others, c.others) << c.what;
    EXPECT_EQ(t.others, c.others.size()) << c.what;
    EXPECT_EQ(t.reply, c.reply) << c.what;
  }
}

TEST(LineWatch, KeepsTheFirstOthersAndCountsThemAll) {
  std::vector<std::string> events{"s00"};
  for (int i = 0; i < 20; ++i) events.push_back("r" + std::to_string(10 + i));
  const LineTally t = tally_of(events);
  EXPECT_EQ(t.others, 20u);
  ASSERT_EQ(t.first_others.size(), LineTally::kept_others);
  EXPECT_EQ(t.first_others.front(), 0x10);
}

TEST(LineWatch, RestartBeginsAFreshTallyWithNoEchoAwaited) {
  LineWatch watch;
  watch.sent(0x00, 0);
  watch.restart();
  watch.received(0x00, ms);  // the previous stage's echo, arriving late
  EXPECT_EQ(watch.tally().sent, 0u);
  EXPECT_EQ(watch.tally().echoes, 0u);
  EXPECT_EQ(watch.tally().others, 1u);
}

struct Sink : LineReceiver {
  void receive(std::uint8_t byte, Nanos) override { bytes.push_back(byte); }
  std::vector<std::uint8_t> bytes;
};

TEST(WatchedLine, PassesEverythingOnAndWatchesBothWays) {
  auto inner = std::make_unique<ScriptedLine>();
  ScriptedLine& line = *inner;
  auto watch = std::make_shared<LineWatch>();
  WatchedLine watched(std::move(inner), watch);
  watched.configure(LineSettings{2, 8, Parity::None, 2}, 0);
  watched.set_modem_lines(true, true, 0);
  watched.transmit(0x00, 10, 200);
  line.arrive(200, 0x00);
  line.arrive(400, 0x55);
  EXPECT_EQ(watched.next_event(), Nanos{200});
  Sink sink;
  watched.service(500, sink);
  EXPECT_EQ(sink.bytes, (std::vector<std::uint8_t>{0x00, 0x55}));
  EXPECT_EQ(line.configs.size(), 1u);
  EXPECT_EQ(line.modem.size(), 1u);
  ASSERT_EQ(line.sent.size(), 1u);
  EXPECT_EQ(watch->tally().sent, 1u);
  EXPECT_EQ(watch->tally().echoes, 1u);
  EXPECT_EQ(watch->tally().reply, 0x55);
}

}  // namespace
}  // namespace varnix::platform::testing
