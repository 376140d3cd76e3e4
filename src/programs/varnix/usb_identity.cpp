#include "programs/varnix/usb_identity.h"

#include <filesystem>
#include <system_error>

namespace varnix {

std::optional<RunRecord::Usb> usb_identity(const std::string& device,
                                           const std::vector<platform::SerialPortInfo>& ports) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(device, error);
  for (const platform::SerialPortInfo& port : ports) {
    const bool same = port.path == device || (!error && port.path == target.string());
    if (!same || port.transport != platform::PortTransport::Usb) continue;
    return RunRecord::Usb{port.vid,          port.pid,     port.serial_number,
                          port.manufacturer, port.product, port.description};
  }
  return std::nullopt;
}

}  // namespace varnix
