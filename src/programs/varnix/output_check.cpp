/*
 * Goes through a run's outputs in order and returns the first reason against writing, or an empty
 * string. The platform's refusal is asked first, then the output is compared with each input. The
 * answer says "nothing was written", so the check has to come before the caller opens an output.
 */
#include "programs/varnix/output_check.h"

namespace varnix {

namespace pf = platform;

namespace {

std::string described(const NamedFile& file) { return file.role + " (" + file.path.string() + ")"; }

std::string described(const NamedOutput& output) {
  if (output.name.standard_output) return output.role + " (standard output)";
  return output.role + " (" + output.name.path.string() + ")";
}

// Same device and inode; a file that is not there is the same as nothing.
bool same_file(const NamedOutput& output, const NamedFile& input) {
  const auto written = pf::output_identity(output.name);
  // Without the first test, a missing output and a missing input would compare as equal.
  return written && written == pf::file_identity(input.path);
}

}  // namespace

std::string output_conflict(const RunFiles& files) {
  for (const NamedOutput& output : files.outputs) {
    if (const std::string why = pf::output_refusal(output.name); !why.empty())
      return described(output) + " " + why + "; nothing was written";
    for (const NamedFile& input : files.inputs) {
      if (same_file(output, input))
        return described(output) + " is the same file as " + described(input) +
               ", which the run reads; nothing was written";
    }
  }
  return {};
}

}  // namespace varnix
