#include "platform/host/sha256.h"

namespace varnix::platform {

std::optional<std::string> sha256_text(std::string_view typed) {
  if (typed.size() != sha256_digits) return std::nullopt;
  std::string digits(typed);
  for (char& c : digits) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return digits;
}

}  // namespace varnix::platform
