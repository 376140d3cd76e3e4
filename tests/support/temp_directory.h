#pragma once
// A fresh directory of a test's own under the system's temporary directory.

#include <filesystem>
#include <string_view>

namespace varnix::testing {

// Made anew, named `prefix`-XXXXXX; throws when none can be made.
std::filesystem::path make_temp_directory(std::string_view prefix);

}  // namespace varnix::testing
