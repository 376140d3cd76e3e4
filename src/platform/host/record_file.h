#pragma once
// Writing a run's record: replacing a file whole, or appending one line to a
// file that other runs append to at the same time.

#include <filesystem>
#include <string>
#include <string_view>

namespace varnix::platform {

// `line` and a newline. append: added to the end in one write, so that lines
// of runs that share the file never mix; otherwise the file is replaced
// whole (written beside it, then renamed over it). false with the reason in
// `error` when that fails.
bool write_record_file(const std::filesystem::path& file, std::string_view line, bool append,
                       std::string& error);

}  // namespace varnix::platform
