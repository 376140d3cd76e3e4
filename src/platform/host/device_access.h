#pragma once
// What the host can tell about a serial device that could not be opened, and
// what the user can do about it, in plain words: the group that grants
// access, the programs that hold the device.

#include <string>
#include <vector>

#include "platform/host/serial_device.h"

namespace varnix::platform {

struct DeviceHolder {
  int pid = 0;
  std::string program;  // its command name, as the process list shows it
};

// The other processes that have `path` open, as far as this user may see
// (every process for root, the user's own otherwise). Empty where the host
// does not tell.
std::vector<DeviceHolder> device_holders(const std::string& path);

// The remedy for `error` on `path`, e.g. "it belongs to group dialout: join
// the group with 'sudo usermod -a -G dialout alice' and log in again"; empty
// when there is nothing to add to the reason itself.
std::string open_failure_advice(const std::string& path, const OpenError& error);

}  // namespace varnix::platform
