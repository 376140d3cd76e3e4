// What the status-line watch can be shown without an adapter: the devices it
// refuses, and why. Seating a board on a real adapter's CTS is the manual's
// check on the bench.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_serial_pty.h"
#include "platform/host/modem_status_watch.h"

namespace varnix::platform {
namespace {

using varnix::testing::PtyPair;

TEST(ModemStatusWatch, RefusesAPseudoTerminalWithTheReason) {
  PtyPair pty;
  std::string error;
  EXPECT_EQ(ModemStatusWatch::open(pty.slave_path(), error), nullptr);
  EXPECT_EQ(error, pty.slave_path() +
                       " cannot report its modem status lines (a pseudo-terminal has none)");
}

TEST(ModemStatusWatch, SaysWhyADeviceCannotBeWatched) {
  struct Case {
    std::string device;
    std::string reason;
  };
  for (const Case& c : {Case{"/dev/nonexistent-varnix-port",
                             "cannot open /dev/nonexistent-varnix-port: No such file or directory"},
                        Case{"/dev/null", "/dev/null is not a serial device"}}) {
    std::string error;
    EXPECT_EQ(ModemStatusWatch::open(c.device, error), nullptr) << c.device;
    EXPECT_EQ(error, c.reason);
  }
}

}  // namespace
}  // namespace varnix::platform
