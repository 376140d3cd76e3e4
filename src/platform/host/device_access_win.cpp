// What Windows tells about a COM port that could not be opened.

#include "platform/host/device_access.h"

namespace varnix::platform {

// Windows names no process that holds a COM port.
std::vector<DeviceHolder> device_holders(const std::string&) { return {}; }

std::string open_failure_advice(const std::string&, const OpenError& error) {
  switch (error.kind) {
    case OpenFailure::InUse:
      return "close the program that holds it (a terminal program, a serial monitor)";
    case OpenFailure::NoDevice:
      return "check that the adapter is plugged in and that the COM number is right";
    case OpenFailure::NoPermission:
    case OpenFailure::NotSerial:
    case OpenFailure::Other:
      break;
  }
  return {};
}

}  // namespace varnix::platform
