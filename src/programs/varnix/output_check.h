#pragma once
// The files a run writes, checked before anything is written: each by the
// platform's output rule (no link, directory, block device, or directory
// that cannot take it), and none may be one of the files the run reads.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/output_file.h"

namespace varnix {

struct NamedFile {
  std::string role;  // how the user named it: "the input file FIRM.HEX", ...
  std::filesystem::path path;
};

struct NamedOutput {
  std::string role;  // "--trace", "the read-back file", ...
  platform::OutputName name;
};

struct RunFiles {
  std::vector<NamedFile> inputs;
  std::vector<NamedOutput> outputs;
};

// "" when every output may be written; otherwise one line that says which
// output is refused and why.
std::string output_conflict(const RunFiles& files);

}  // namespace varnix
