#include "programs/common/progress_target.h"

#include <charconv>

namespace varnix {

namespace {

constexpr std::string_view descriptor_prefix = "fd:";

}  // namespace

bool parse_progress_target(std::string_view text, ProgressTarget& target, std::string& error) {
  target = {};
  if (text.starts_with(descriptor_prefix)) {
    const std::string_view number = text.substr(descriptor_prefix.size());
    int fd = -1;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (failure != std::errc{} || end != number.data() + number.size() || fd < 0) {
      error = "--progress: expected fd:N with a descriptor number, not '" + std::string(text) + "'";
      return false;
    }
    target.descriptor = fd;
    return true;
  }
  if (text.empty()) {
    error = "--progress: needs a file name or fd:N";
    return false;
  }
  target.file = std::filesystem::path(std::string(text));
  return true;
}

}  // namespace varnix
