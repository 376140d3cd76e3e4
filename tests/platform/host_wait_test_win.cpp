// The Windows wait: a source that is set ends it and is named, spun part or
// slept part alike; without one, it names none.

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/host_wait.h"

namespace varnix::platform {
namespace {

struct Event {
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Event() { CloseHandle(handle); }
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

}  // namespace
}  // namespace varnix::platform
