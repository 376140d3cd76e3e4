// What the status-line watch can be shown without an adapter on Windows: a
// COM port that is not there is refused with the reason.

#include <gtest/gtest.h>

#include <string>

#include "platform/host/modem_status_watch.h"

namespace varnix::platform {
namespace {

TEST(ModemStatusWatchWin, APortThatIsNotThereIsRefusedWithTheReason) {
  std::string error;
  EXPECT_EQ(ModemStatusWatch::open("COM250", error), nullptr);
  EXPECT_TRUE(error.starts_with("cannot open COM250: ")) << error;
}

}  // namespace
}  // namespace varnix::platform
