/*
 * On POSIX, opening a serial device is handed straight to HostSerialBackend::open, error included.
 */
#include "platform/host/host_serial.h"
#include "platform/host/serial_device.h"

namespace varnix::platform {

std::unique_ptr<LineBackend> open_serial_device(const std::string& path, OpenError& error) {
  return HostSerialBackend::open(path, error);
}

}  // namespace varnix::platform
