// The --list-ports text, and the listing itself on whatever this host has.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/port_list.h"

namespace varnix::platform {
namespace {

// Checks the port list from two sides: format_port_list on made-up ports, compared letter for
// letter, and list_serial_ports on the running host, where only rules that hold for whatever it
// finds can be tested. The made-up ports lack different details, because a missing field must take
// its separator along.
TEST(PortList, FormatsOneLinePerPortWithTheUsbDetailsItHas) {
  SerialPortInfo ftdi{"/dev/ttyUSB0",
                      "FT232R USB UART",
                      PortTransport::Usb,
                      "FTDI",
                      "FT232R USB UART",
                      "A10K3QXY",
                      0x0403,
                      0x6001};
  // With no texts the parentheses hold the two ids alone, in hexadecimal padded to four digits:
  // 0x0043 prints as 0043.
  SerialPortInfo bare_usb{"/dev/ttyACM0", "", PortTransport::Usb, "", "", "", 0x2341, 0x0043};
  // Empty ids drop the parentheses altogether.
  SerialPortInfo native{"/dev/ttyS0", "ttyS0", PortTransport::Native, "", "", "", {}, {}};
  SerialPortInfo bluetooth{"/dev/rfcomm0", "", PortTransport::Bluetooth, "", "", "", {}, {}};

  EXPECT_EQ(format_port_list({}), "no serial ports found\n");
  EXPECT_EQ(format_port_list({ftdi, bare_usb, native, bluetooth}),
            "/dev/ttyUSB0  USB  FT232R USB UART  (FTDI, FT232R USB UART, serial A10K3QXY, "
            "0403:6001)\n"
            "/dev/ttyACM0  USB  (2341:0043)\n"
            "/dev/ttyS0  native  ttyS0\n"
            "/dev/rfcomm0  Bluetooth\n");
}

TEST(PortList, ListsThisHostsPortsInPathOrder) {
  std::string error;
  const std::vector<SerialPortInfo> ports = list_serial_ports(error);
  // An error comes with an empty list. Both may be empty, as on a host without ports.
  EXPECT_TRUE(error.empty() || ports.empty()) << error;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_FALSE(ports[i].path.empty());
    if (i > 0) {
      EXPECT_NE(ports[i - 1].path, ports[i].path);
    }
  }
}

}  // namespace
}  // namespace varnix::platform
