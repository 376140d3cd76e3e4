/*
 * Reads the name through GetComputerNameA, which turns size from the buffer's capacity into the
 * name's length.
 */
#include <windows.h>

#include "platform/host/host_name.h"

namespace varnix::platform {

std::optional<std::string> host_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return std::nullopt;
  return std::string(name, size);
}

}  // namespace varnix::platform
