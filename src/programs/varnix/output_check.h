#pragma once
// The files a run writes, checked before anything is written: none may be
// one of the files it reads, and none is written through a symbolic link.

#include <filesystem>
#include <string>
#include <vector>

namespace varnix {

struct NamedFile {
  std::string role;  // how the user named it: "--trace", "the read-back file", ...
  std::filesystem::path path;
};

struct RunFiles {
  std::vector<NamedFile> inputs;
  std::vector<NamedFile> outputs;
};

// "" when every output may be written; otherwise one line that says which
// output is refused and why.
std::string output_conflict(const RunFiles& files);

}  // namespace varnix
