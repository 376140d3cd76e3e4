#pragma once
// Where a run's --progress lines go, as the option names it; varnix writes
// them there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

// Where the lines go: a file (made or emptied) or a descriptor the caller opened.
struct ProgressTarget {
  std::optional<int> descriptor;
  std::filesystem::path file;
};

// "fd:N" or a file name; false with the reason in `error` for an empty name
// or a bad descriptor number.
bool parse_progress_target(std::string_view text, ProgressTarget& target, std::string& error);

}  // namespace varnix
