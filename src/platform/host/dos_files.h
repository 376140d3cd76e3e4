#pragma once
// Files by DOS-style handle. Names: "\" and "/" separate directories, a
// drive letter ("D:") is dropped, and a name that does not exist as typed is
// looked up case-insensitively one directory level at a time. Text mode drops
// CR and ends the file at the first 1Ah.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/file_types.h"

namespace varnix::platform {

// The host path a DOS-style name refers to, relative names taken in `directory`;
// for a name that does not exist, the path it would be created at.
std::filesystem::path dos_resolve(std::string_view name, const std::filesystem::path& directory);

// Says a host failure in plain words (the file and the system's reason).
using FileReport = std::function<void(std::string_view)>;

class FileTable {
 public:
  explicit FileTable(std::filesystem::path directory, FileReport report = {});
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
  // Why the last open or create failed: the name and the system's words
  // ("FIRM.HEX: Permission denied"); empty when it succeeded.
  const std::string& last_failure() const;
  // The file's length in bytes, at most 4 GiB - 1; 0 for no open file.
  std::uint32_t size(FileHandle handle) const;
  // From now on, the file at the host path `path` is read from `bytes`
  // (read once before), whatever the disk holds there later.
  void hold(const std::filesystem::path& path,
            std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  // An output file, written by the rule of output_file.h: a file beside
  // `name` that replaces it only at commit (a link there is refused, never
  // followed), or a FIFO or a device written where it is. A failure is
  // reported once, with its reason, and makes every later write and the
  // commit fail.
  FileHandle create_output(std::string_view name);
  // The process's standard output as an output file, by the same rule:
  // written where it is, every write checked.
  FileHandle create_standard_output();
  // Every write, the data on the disk, the close and the rename checked;
  // false with the reason reported, `name` then as it was.
  bool commit_output(FileHandle handle);
  void discard_output(FileHandle handle);  // `name` stays as it was

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix::platform
