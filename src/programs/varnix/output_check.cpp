/*
 * Decides whether a run's outputs may be written and words the first objection found. Each output
 * passes the platform's own rule first, then is compared with the inputs, the devices and the
 * other outputs by file identity, so that two names for one file are caught. An empty string means
 * no objection throughout.
 */
#include "programs/varnix/output_check.h"

#include <optional>
#include <utility>

namespace varnix {

namespace pf = platform;

namespace {

std::string described(const NamedFile& file) { return file.role + " (" + file.path.string() + ")"; }

std::string described(const NamedOutput& output) {
  if (output.name.standard_output) return output.role + " (standard output)";
  if (output.name.descriptor >= 0)
    return output.role + " (fd:" + std::to_string(output.name.descriptor) + ")";
  return output.role + " (" + output.name.path.string() + ")";
}

// Same device and inode; a file that is not there is the same as nothing.
bool same_file(const NamedOutput& output, const NamedFile& input) {
  const auto written = pf::output_identity(output.name);
  // Two empty optionals compare equal, so without the first test an output not made yet would
  // match an input that is missing.
  return written && written == pf::file_identity(input.path);
}

// Where an output's bytes end up: the file it leads to, or, for a file not
// made yet, its directory and the name in it.
using Place = std::pair<pf::FileIdentity, std::string>;
// An existing file gets an empty name, so it never equals one not made yet. A new "out/a.hex"
// becomes the identity of "out" with "a.hex".
std::optional<Place> place_of(const NamedOutput& output) {
  if (const auto file = pf::output_identity(output.name)) return Place{*file, {}};
  if (output.name.standard_output || output.name.descriptor >= 0 || output.name.path.empty())
    return std::nullopt;
  const std::filesystem::path directory = output.name.path.parent_path();
  // A bare "a.hex" has an empty parent path, which stands for the current directory.
  const auto in = pf::file_identity(directory.empty() ? "." : directory);
  if (!in) return std::nullopt;
  return Place{*in, output.name.path.filename().string()};
}

// Against the inputs, the devices, and the outputs before `others_end`.
std::string against_others(const RunFiles& files, std::size_t at, std::size_t others_end) {
  const NamedOutput& output = files.outputs[at];
  for (const NamedFile& input : files.inputs) {
    if (same_file(output, input))
      return described(output) + " is the same file as " + described(input) +
             ", which the run reads; nothing was written";
  }
  for (const NamedFile& device : files.devices) {
    if (same_file(output, device))
      return described(output) + " is " + described(device) + "; nothing was written";
  }
  // An output without a place is not compared with the others.
  const std::optional<Place> place = place_of(output);
  for (std::size_t other = 0; place && other < others_end; ++other) {
    // The index test matters when others_end takes in the output itself, which would otherwise
    // conflict with itself.
    if (other != at && place_of(files.outputs[other]) == place)
      return described(output) + " is the same file as " + described(files.outputs[other]) +
             ", which the run writes too: give each its own file; nothing was written";
  }
  return {};
}

std::string refusal(const NamedOutput& output) {
  const std::string why = pf::output_refusal(output.name);
  return why.empty() ? why : described(output) + " " + why + "; nothing was written";
}

}  // namespace

std::string output_conflict(const RunFiles& files) {
  // Passing `at` as the end compares each pair once, and the later output is the one refused.
  for (std::size_t at = 0; at < files.outputs.size(); ++at) {
    if (std::string why = refusal(files.outputs[at]); !why.empty()) return why;
    if (std::string why = against_others(files, at, at); !why.empty()) return why;
  }
  return {};
}

// `at` must be a valid index; it is not checked.
std::string output_conflict(const RunFiles& files, std::size_t at) {
  if (std::string why = refusal(files.outputs[at]); !why.empty()) return why;
  return against_others(files, at, files.outputs.size());
}

}  // namespace varnix
