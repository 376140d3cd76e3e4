#pragma once
// Where the gang's station page listens (--serve, and a profile's [serve]).

#include <optional>
#include <string>
#include <string_view>

namespace varnix {

struct ServeAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

// "PORT", "HOST:PORT" or "[V6-ADDRESS]:PORT"; nullopt for anything else.
std::optional<ServeAddress> parse_serve_address(std::string_view text);
// Whether the page can be reached only from this computer.
bool serves_this_host_only(const ServeAddress& address);

}  // namespace varnix
