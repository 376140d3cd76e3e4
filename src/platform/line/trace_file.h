#pragma once
// The trace's file, made anew for writing: one half per host system.

#include <cstdio>
#include <filesystem>
#include <string>

namespace varnix::platform {

// The file at `path`, emptied or made, for writing bytes as they are; null
// with the reason in `why` on failure. A symbolic link planted at the name
// is not followed, where the host has them, so that it cannot aim the trace
// elsewhere.
std::FILE* open_trace_file(const std::filesystem::path& path, std::string& why);

}  // namespace varnix::platform
