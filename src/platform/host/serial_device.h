#pragma once
// The host's serial device on the wire side of a UART, whichever system the
// host runs: a termios device or pseudo-terminal on POSIX, a COM port on
// Windows. Held exclusively while it is open; its own settings are put back
// on every way out.

#include <memory>
#include <string>

#include "platform/line/line_backend.h"

namespace varnix::platform {

// Why a device could not be opened, for the advice that goes with it.
enum class OpenFailure { NoDevice, NoPermission, InUse, NotSerial, Other };

struct OpenError {
  OpenFailure kind = OpenFailure::Other;
  std::string text;  // plain words that name the device
};

// Opens `path` (/dev/ttyUSB0; COM7 or \\.\COM7 on Windows). On failure returns
// null and `error` says what failed and why. Failures after open are
// reported on stderr.
std::unique_ptr<LineBackend> open_serial_device(const std::string& path, OpenError& error);

}  // namespace varnix::platform
