#pragma once
// A directory of the gang's own for the runs' records, made anew under the
// system's temporary directory and removed at the end.

#include <filesystem>
#include <string>

namespace gang {

class ScratchDirectory {
 public:
  ScratchDirectory() = default;
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // false with the reason in `error`.
  bool make(std::string& error);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace gang
