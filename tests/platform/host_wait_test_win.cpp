// The Windows wait: a source that is set ends it and is named, spun part or
// slept part alike, exact or coarse, among more sources than one wait of the
// system takes too; without one, it names none.

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/host_wait.h"

namespace varnix::platform {
namespace {

struct Event {
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Event() = default;
  ~Event() { CloseHandle(handle); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  WaitHandle source() const { return reinterpret_cast<WaitHandle>(handle); }
};

TEST(HostWaitWin, ASetSourceIsNamedWhicheverPartOfTheWaitItFalls) {
  Event idle;
  Event set;
  SetEvent(set.handle);
  // Short waits are spun whole once the timer has shown itself coarse; long
  // ones sleep first: both see the source.
  for (Nanos span : {Nanos{0}, 200 * nanos_per_us, 30 * nanos_per_ms}) {
    const std::vector<WaitHandle> sources{idle.source(), set.source()};
    EXPECT_EQ(wait_for_input(sources, span), (std::vector<bool>{false, true})) << span;
  }
}

TEST(HostWaitWin, WithoutAReadySourceNoneIsNamed) {
  Event idle;
  const std::vector<WaitHandle> sources{idle.source()};
  for (Nanos span : {Nanos{0}, 300 * nanos_per_us, 3 * nanos_per_ms})
    EXPECT_EQ(wait_for_input(sources, span), std::vector<bool>{false}) << span;
  EXPECT_TRUE(wait_for_input({}, 300 * nanos_per_us).empty());
}

// A gang of many boards waits on a source for each, and its stop.
TEST(HostWaitWin, AmongMoreSourcesThanOneWaitTakesTheSetOneIsNamed) {
  constexpr std::size_t count = MAXIMUM_WAIT_OBJECTS + 6;
  std::vector<Event> events(count);
  std::vector<WaitHandle> sources;
  for (const Event& event : events) sources.push_back(event.source());
  constexpr std::size_t none = count;
  for (WaitEnd end : {WaitEnd::Exact, WaitEnd::Coarse}) {
    // None, the first, the last of the first wait's worth, the last of all.
    for (std::size_t set :
         {none, std::size_t{0}, std::size_t{MAXIMUM_WAIT_OBJECTS - 1}, count - 1}) {
      std::vector<bool> want(count, false);
      if (set != none) {
        SetEvent(events[set].handle);
        want[set] = true;
      }
      EXPECT_EQ(wait_for_input(sources, 30 * nanos_per_ms, end), want)
          << (end == WaitEnd::Exact ? "exact, " : "coarse, ") << set;
      if (set != none) ResetEvent(events[set].handle);
    }
  }
}

TEST(HostWaitWin, ACoarseWaitNamesTheSetSourceAndNoneWithoutOne) {
  Event idle;
  Event set;
  SetEvent(set.handle);
  const std::vector<WaitHandle> both{idle.source(), set.source()};
  EXPECT_EQ(wait_for_input(both, 20 * nanos_per_ms, WaitEnd::Coarse),
            (std::vector<bool>{false, true}));
  const std::vector<WaitHandle> one{idle.source()};
  EXPECT_EQ(wait_for_input(one, 2 * nanos_per_ms, WaitEnd::Coarse), std::vector<bool>{false});
  EXPECT_TRUE(wait_for_input({}, 2 * nanos_per_ms, WaitEnd::Coarse).empty());
}

}  // namespace
}  // namespace varnix::platform
