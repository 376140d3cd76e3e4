#pragma once
// The files a run writes, checked before anything is written: each by the
// platform's output rule (no link, directory, block device, or directory
// that cannot take it); none may be one of the files the run reads, nor the
// run's serial device, and no two may be one file, device or descriptor's
// file (by what they lead to, not by their names).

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
  std::vector<NamedFile> devices;  // the serial device the run opens
};

// "" when every output may be written; otherwise one line that says which
// output is refused and why.
std::string output_conflict(const RunFiles& files);
// The same for the one output at index `at`, against all the others.
std::string output_conflict(const RunFiles& files, std::size_t at);

}  // namespace varnix
