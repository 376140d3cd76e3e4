#pragma once
// The host system's own listing of its serial ports, one half per system.

#include <string>
#include <vector>

#include "platform/host/port_list.h"

namespace varnix::platform {

// Appends every serial port the host knows, in no particular order; false
// with `error` set when the listing failed.
bool list_host_ports(std::vector<SerialPortInfo>& ports, std::string& error);

}  // namespace varnix::platform
