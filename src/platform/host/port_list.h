#pragma once
// The host's serial ports with their USB details, for the host option
// --list-ports: what a user needs to pick the right adapter for --comN=.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnix::platform {

enum class PortTransport { Native, Usb, Bluetooth };

struct SerialPortInfo {
  std::string path;  // e.g. /dev/ttyUSB0
  std::string description;
  PortTransport transport = PortTransport::Native;
  // USB adapters only; empty or nullopt where the device does not tell.
  std::string manufacturer;
  std::string product;
  std::string serial_number;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;

  bool operator==(const SerialPortInfo&) const = default;
};

// The ports in path order (ttyS2 before ttyS10); empty when there are none or
// the listing failed.
std::vector<SerialPortInfo> list_serial_ports();
// The same; `error` says why the listing failed (and is left alone otherwise).
std::vector<SerialPortInfo> list_serial_ports(std::string& error);

// The host's device behind the PC's COM(index + 1), index 0..3: /dev/ttyS0..3
// on Linux, COM1..COM4 on Windows.
std::string legacy_port_path(int index);
// The same four as one would write them: "/dev/ttyS0..3", "COM1..COM4".
std::string legacy_port_range();
// A device name of the kind a USB serial adapter gets: "/dev/ttyUSB0", "COM7".
std::string example_port_path();

// One line per port, each ending in '\n', e.g.
// "/dev/ttyUSB0  USB  FT232R USB UART  (FTDI, FT232R USB UART, serial A10K3, 0403:6001)";
// "no serial ports found\n" when the list is empty.
std::string format_port_list(const std::vector<SerialPortInfo>& ports);

}  // namespace varnix::platform
