#pragma once
// The records that the broker has not acknowledged yet, in a file beside the
// records file (FILE.spool), one JSON line each, oldest first. It outlives
// the gang: the next gang that finds it sends what it holds first. A record
// leaves it only once the broker has acknowledged it; when none is left the
// file goes.

#include <filesystem>
#include <string>
#include <vector>

namespace gang {

// The spool beside the records file `report`.
std::filesystem::path spool_path(const std::filesystem::path& report);

class RecordSpool {
 public:
  explicit RecordSpool(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }
  // What an earlier gang left, oldest first (nothing when there is no
  // spool); false with the reason when it is there but cannot be read.
  bool load(std::vector<std::string>& lines, std::string& error) const;
  // `lines` become the spool, whole or not at all; none left: the file goes.
  bool store(const std::vector<std::string>& lines, std::string& error) const;

 private:
  std::filesystem::path file_;
};

}  // namespace gang
