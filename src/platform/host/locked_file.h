#pragma once
// A program's file read once and kept: the bytes that every use of it takes
// from then on, whatever happens to the file on disk, with the identity that
// the records give (the name as given, where it was found, its size and its
// SHA-256).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnix::platform {

struct LockedFile {
  std::string name;            // as given
  std::filesystem::path path;  // absolute, where the name led
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::string sha256;  // of `bytes`, 64 lower-case hexadecimal digits

  std::uintmax_t size() const { return bytes ? bytes->size() : 0; }
};

// Reads the file at the DOS-style `name` (relative names in `directory`)
// once. false with "NAME: the reason" in `error`; only a regular file is read.
bool lock_file(std::string_view name, const std::filesystem::path& directory, LockedFile& file,
               std::string& error);

// The file's bytes on disk now, hashed; empty when it cannot be read.
std::string sha256_on_disk(const std::filesystem::path& path);

}  // namespace varnix::platform
