/*
 * Reads the name through gethostname; the zero-filled array's last byte stays untouched, so the
 * text always ends.
 */
#include <unistd.h>

#include <array>

#include "platform/host/host_name.h"

namespace varnix::platform {

std::optional<std::string> host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name.data());
}

}  // namespace varnix::platform
