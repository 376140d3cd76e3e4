/*
 * Splits a listening address into host and port and checks the port's range. A text without a host
 * keeps the default host of ServeAddress.
 */
#include "programs/common/serve_address.h"

#include <charconv>

namespace varnix {
namespace {

// The whole text must be digits of the number: "80a" stops early and is refused, and an empty text
// is an error of from_chars.
std::optional<int> port_number(std::string_view text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return std::nullopt;
  return port;
}

}  // namespace

std::optional<ServeAddress> parse_serve_address(std::string_view text) {
  ServeAddress address;
  std::string_view port = text;
  if (text.starts_with('[')) {
    // For "[::1]:8080" close is 4, so the host is the 3 characters from 1 on, "::1", and the port
    // starts at 6. "[]:80" has close 1 and is refused.
    const auto close = text.find("]:");
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // An empty host is refused, and so is a second colon: a V6 address needs its brackets, or its
    // last group would pass for the port.
    if (colon == 0 || text.substr(0, colon).find(':') != std::string_view::npos)
      return std::nullopt;
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  const auto number = port_number(port);
  if (!number) return std::nullopt;
  address.port = *number;
  return address;
}

bool serves_this_host_only(const ServeAddress& address) {
  return address.host == "localhost" || address.host == "::1" || address.host.starts_with("127.");
}

}  // namespace varnix
