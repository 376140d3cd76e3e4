#pragma once
// The DOS-style file handle and the ways a file is opened.

#include <cstdint>

namespace varnix::platform {

using FileHandle = std::int16_t;
constexpr FileHandle no_file = -1;

enum class FileMode { Binary, Text };  // text: CR dropped, 1Ah ends the file
enum class FileAccess { ReadOnly, ReadWrite };

}  // namespace varnix::platform
