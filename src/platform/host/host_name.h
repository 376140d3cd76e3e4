#pragma once
// The name of the host the program runs on, for a record of the run.

#include <optional>
#include <string>

namespace varnix::platform {

// None when the system does not tell it.
std::optional<std::string> host_name();

}  // namespace varnix::platform
