#include "programs/varnix-gang/socket_cycle.h"

#include <gtest/gtest.h>

#include <vector>

#include "programs/varnix-gang/typed_start.h"

namespace gang {
namespace {

using varnix::platform::nanos_per_ms;
using Event = SocketCycle::Event;

constexpr varnix::platform::Nanos debounce = 50 * nanos_per_ms;

// The switch read at each millisecond of `levels` (from `from` on), the
// events it gave.
std::vector<Event> reads(SocketCycle& cycle, const std::vector<bool>& levels, int from = 0) {
  std::vector<Event> events;
  for (std::size_t ms = 0; ms < levels.size(); ++ms) {
    const Event event = cycle.switch_read(
        levels[ms], (from + static_cast<varnix::platform::Nanos>(ms)) * nanos_per_ms);
    if (event != Event::None) events.push_back(event);
  }
  return events;
}

std::vector<bool> held(bool level, std::size_t ms) { return std::vector<bool>(ms, level); }

TEST(SocketCycle, ASeatStartsOnceItHoldsAndABounceStartsNothing) {
  SocketCycle cycle(true, debounce);
  // A lid that bounces for 28 ms, then closes for good.
  std::vector<bool> levels;
  for (int i = 0; i < 28; ++i) levels.push_back(i % 7 < 4);
  const std::vector<bool> closed = held(true, 49);
  levels.insert(levels.end(), closed.begin(), closed.end());
  EXPECT_TRUE(reads(cycle, levels).empty());
  EXPECT_EQ(reads(cycle, held(true, 2), 77), std::vector<Event>{Event::Start});
  EXPECT_EQ(cycle.state(), SocketState::Running);
}

TEST(SocketCycle, ABoardLeftSeatedIsNotStartedTwiceAndTheVerdictStaysTillItIsOut) {
  SocketCycle cycle(true, debounce);
  EXPECT_EQ(reads(cycle, held(true, 51)), std::vector<Event>{Event::Start});
  EXPECT_EQ(cycle.run_ended(false), Event::None);
  EXPECT_EQ(cycle.state(), SocketState::Shown);
  // Seated for a minute more: no second start, and a key starts nothing.
  EXPECT_TRUE(reads(cycle, held(true, 60'000), 51).empty());
  EXPECT_FALSE(cycle.key_start());
  // Lifted, but back within the debounce: still the same board.
  EXPECT_TRUE(reads(cycle, held(false, 30), 60'051).empty());
  EXPECT_TRUE(reads(cycle, held(true, 100), 60'081).empty());
  EXPECT_EQ(cycle.state(), SocketState::Shown);
  EXPECT_EQ(reads(cycle, held(false, 51), 60'181), std::vector<Event>{Event::TakenOut});
  EXPECT_EQ(cycle.state(), SocketState::Waiting);
  EXPECT_EQ(reads(cycle, held(true, 51), 60'232), std::vector<Event>{Event::Start});
}

TEST(SocketCycle, ARetryKeepsTheSocketRunningAndABoardPulledMeanwhileIsOutAtItsEnd) {
  SocketCycle cycle(true, debounce);
  reads(cycle, held(true, 51));
  EXPECT_EQ(cycle.run_ended(true), Event::None);
  EXPECT_EQ(cycle.state(), SocketState::Running);
  EXPECT_TRUE(reads(cycle, held(false, 51), 51).empty());
  EXPECT_EQ(cycle.state(), SocketState::Running);
  EXPECT_EQ(cycle.run_ended(false), Event::TakenOut);
  EXPECT_EQ(cycle.state(), SocketState::Waiting);
}

TEST(SocketCycle, ABoardSeatedWhileThePulledOnesRunWentOnIsANewBoardStartedAtItsEnd) {
  SocketCycle cycle(true, debounce);
  reads(cycle, held(true, 51));
  EXPECT_TRUE(reads(cycle, held(false, 51), 51).empty());
  EXPECT_TRUE(reads(cycle, held(true, 51), 102).empty());
  EXPECT_FALSE(cycle.board_in());  // not the board that started: no retry on it
  EXPECT_EQ(cycle.run_ended(false), Event::TakenOut);
  EXPECT_TRUE(cycle.start_seated());
  EXPECT_EQ(cycle.state(), SocketState::Running);
  EXPECT_TRUE(cycle.board_in());
  // This one stays: its verdict is shown, and it does not start again.
  EXPECT_EQ(cycle.run_ended(false), Event::None);
  EXPECT_EQ(cycle.state(), SocketState::Shown);
  EXPECT_FALSE(cycle.start_seated());
  EXPECT_TRUE(reads(cycle, held(true, 1000), 153).empty());
}

TEST(SocketCycle, AKeyedSocketStartsOnItsKeyFromWaitingOrFromItsVerdict) {
  SocketCycle cycle(false, debounce);
  EXPECT_TRUE(reads(cycle, held(true, 100)).empty());  // no switch to read
  EXPECT_TRUE(cycle.key_start());
  EXPECT_FALSE(cycle.key_start());  // running already
  cycle.run_ended(false);
  EXPECT_EQ(cycle.state(), SocketState::Shown);
  EXPECT_TRUE(cycle.key_start());
  cycle.take_out();
  EXPECT_FALSE(cycle.key_start());
}

TEST(TypedStart, ALabelANumberOrAScannedIdBeforeEither) {
  const std::vector<std::string> labels{"A1", "A2", "3"};
  struct Case {
    const char* line;
    std::optional<std::size_t> socket;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"A2", 1, std::nullopt},    {"  A1 ", 0, std::nullopt},  {"2", 1, std::nullopt},  // a number
      {"3", 2, std::nullopt},   // a label that is a number wins over the number
      {"4", {}, std::nullopt},  // no such socket
      {"U-0042 A1", 0, "U-0042"}, {"U-0042\tA2", 1, "U-0042"}, {"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> held;
    const TypedStart start = typed_start(c.line, labels, held);
    EXPECT_EQ(start.socket, c.socket) << c.line;
    EXPECT_EQ(start.unit, c.unit) << c.line;
  }
}

TEST(TypedStart, AnIdOnALineOfItsOwnGoesWithTheNextStart) {
  const std::vector<std::string> labels{"A1", "A2"};
  std::optional<std::string> held;
  EXPECT_FALSE(typed_start("U7", labels, held).socket);
  EXPECT_EQ(held, "U7");
  const TypedStart start = typed_start("A2", labels, held);
  EXPECT_EQ(start.socket, 1U);
  EXPECT_EQ(start.unit, "U7");
  EXPECT_FALSE(held);
  EXPECT_EQ(typed_start("A1", labels, held).unit, std::nullopt);
}

}  // namespace
}  // namespace gang
