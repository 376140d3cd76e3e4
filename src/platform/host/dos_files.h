#pragma once
// Files by DOS-style handle. Names: "\" and "/" separate directories, a
// drive letter ("D:") is dropped, and a name that does not exist as typed is
// looked up case-insensitively one directory level at a time. Text mode drops
// CR and ends the file at the first 1Ah.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/types/file_types.h"

namespace varnix::platform {

// The host path a DOS-style name refers to, relative names taken in `directory`;
// for a name that does not exist, the path it would be created at.
std::filesystem::path dos_resolve(std::string_view name, const std::filesystem::path& directory);

class FileTable {
 public:
  explicit FileTable(std::filesystem::path directory);
  ~FileTable();  // closes every handle still open
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  bool exists(std::string_view name) const;
  FileHandle open(std::string_view name, FileAccess access, FileMode mode, bool truncate);
  FileHandle create(std::string_view name);
  std::int32_t read(FileHandle handle, void* buffer, std::uint16_t count);
  std::int32_t write(FileHandle handle, const void* buffer, std::uint16_t count);
  void seek(FileHandle handle, std::uint32_t offset);
  void close(FileHandle handle);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix::platform
