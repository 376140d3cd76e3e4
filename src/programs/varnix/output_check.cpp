#include "programs/varnix/output_check.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

bool is_link(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// Same device and inode; a file that is not there is the same as nothing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error) && !error;
}

std::string described(const NamedFile& file) { return file.role + " (" + file.path.string() + ")"; }

}  // namespace

std::string output_conflict(const RunFiles& files) {
  for (const NamedFile& output : files.outputs) {
    if (is_link(output.path))
      return described(output) + " is a symbolic link; outputs are not written through links";
    for (const NamedFile& input : files.inputs) {
      if (same_file(output.path, input.path))
        return described(output) + " is the same file as " + described(input) +
               ", which the run reads; nothing was written";
    }
  }
  return {};
}

}  // namespace varnix
