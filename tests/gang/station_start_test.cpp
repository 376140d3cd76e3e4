// A profile's sockets on this host: each a label and the one port that its
// device, its USB identity or its pattern names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "programs/varnix-gang/station_start.h"

namespace gang {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Vendor and product are the same for every port, so only the serial number can tell two of them
// apart by USB identity.
varnix::platform::SerialPortInfo usb_port(std::string path, std::string serial) {
  varnix::platform::SerialPortInfo info;
  info.path = std::move(path);
  info.transport = varnix::platform::PortTransport::Usb;
  info.serial_number = std::move(serial);
  info.vid = 0x0403;
  info.pid = 0x6001;
  return info;
}

varnix::ProfileSocket socket(std::string label, std::string port, std::string usb = "") {
  varnix::ProfileSocket s;
  s.label = std::move(label);
  s.port = std::move(port);
  s.usb = std::move(usb);
  s.place = {"line.toml", 7, "socket"};
  return s;
}

TEST(ProfileSockets, EachBecomesItsLabelAndItsOnePort) {
  const std::vector<varnix::platform::SerialPortInfo> ports{usb_port("/dev/ttyUSB0", "A10KXYZ"),
                                                            usb_port("/dev/ttyUSB1", "A10KXZZ")};
  std::vector<std::string> args;
  std::string error;
  // A1 names its port outright, and that port need not be in the list. A2 gives only the start of
  // a serial number: A10KXZ fits A10KXZZ but not A10KXYZ, whose sixth character is Y, so it comes
  // to /dev/ttyUSB1.
  ASSERT_TRUE(socket_arguments({socket("A1", "sim:a1.bin"), socket("A2", "", "0403:6001:A10KXZ")},
                               ports, args, error))
      << error;
  EXPECT_THAT(args, ElementsAre("--port=A1=sim:a1.bin", "--port=A2=/dev/ttyUSB1"));
}

TEST(ProfileSockets, AnIdentityThatNamesNoneOrMoreThanOneIsRefusedWithItsLine) {
  const std::vector<varnix::platform::SerialPortInfo> ports{usb_port("/dev/ttyUSB0", "A10KXYZ"),
                                                            usb_port("/dev/ttyUSB1", "A10KXZZ")};
  // In turn: an identity without a serial number fits both ports, a serial that fits neither, an
  // identity without its product part, and a label with a space, refused although its port is
  // good.
  const std::pair<varnix::ProfileSocket, std::string> cases[] = {
      {socket("A1", "", "0403:6001"), "line.toml:7: socket A1: the usb '0403:6001' names 2 ports"},
      {socket("A1", "", "0403:6001:B"), "names 0 ports; a socket needs exactly one"},
      {socket("A1", "", "0403"), "line.toml:7: socket.usb: expected VID:PID"},
      {socket("A 1", "/dev/ttyUSB0"), "line.toml:7: socket.label: 'A 1' is no socket label"},
  };
  for (const auto& [one, said] : cases) {
    std::vector<std::string> args;
    std::string error;
    EXPECT_FALSE(socket_arguments({one}, ports, args, error)) << said;
    EXPECT_THAT(error, HasSubstr(said));
  }
}

}  // namespace
}  // namespace gang
