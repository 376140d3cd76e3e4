#pragma once
// The USB adapter behind a serial device, as the host's port list knows it.

#include <optional>
#include <string>
#include <vector>

#include "platform/host/port_list.h"
#include "programs/varnix/run_record.h"

namespace varnix {

// The adapter at `device` (matched by the device's path, or by where a link
// such as /dev/serial/by-id/... leads).
std::optional<RunRecord::Usb> usb_identity(const std::string& device,
                                           const std::vector<platform::SerialPortInfo>& ports);

}  // namespace varnix
