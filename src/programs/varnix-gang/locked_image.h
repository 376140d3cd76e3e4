#pragma once
// The image locked for the gang's session: every input file and the loader
// read and hashed once at the start and copied into the scratch directory.
// Every run of every round programs those copies, whatever happens to the
// files on disk; a file that changes there is said once per change, at the
// start of the next round.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/locked_file.h"

namespace gang {

struct LockedInput {
  varnix::platform::LockedFile file;  // as the gang read it
  bool loader = false;
  std::optional<std::size_t> argument;  // its place in varnix's arguments; none: the default loader
  std::string suffix;                   // ",addr" of an input file, ",offs" of -s
  std::filesystem::path copy;           // what every run reads
  std::string expected;                 // the hash it is locked to; empty: none set
  std::string origin;                   // where that hash was set, for the message
};

// The hash a file must have (a profile's, or --lock after it).
struct ExpectedHash {
  std::string name;  // as given
  bool loader = false;
  std::string sha256;
  std::string origin;  // "--lock", or "FILE:LINE: key"
};

class LockedImage {
 public:
  // Reads the files that `varnix_args` names (the loader too, unless
  // `no_bootstrap`) and copies them under `scratch`. false with the reason:
  // a file that cannot be read or copied, or one whose hash is not the one
  // `expected` sets for it.
  bool lock(const std::vector<std::string>& varnix_args, bool no_bootstrap,
            const std::vector<ExpectedHash>& expected, const std::filesystem::path& scratch,
            std::string& error);

  // varnix's arguments with each file's copy in its place, each followed by
  // --lock= with its hash.
  std::vector<std::string> arguments(const std::vector<std::string>& varnix_args) const;

  // One line for each file whose bytes on disk are no longer the locked
  // ones, once for each new content: `seen` keeps the hashes said so far.
  std::vector<std::string> changed_on_disk(std::vector<std::string>& seen) const;

  const std::vector<LockedInput>& files() const { return files_; }
  // The locked file whose copy is at `copy`; none for another path.
  const LockedInput* by_copy(const std::filesystem::path& copy) const;

 private:
  bool add(const std::string& name, bool loader, std::optional<std::size_t> argument,
           std::string suffix, const std::vector<ExpectedHash>& expected,
           const std::filesystem::path& scratch, std::string& error);

  std::vector<LockedInput> files_;
};

// "PROD.HEX changed on disk; this session keeps programming the copy it
// locked at the start, sha256 …".
std::string changed_on_disk_words(const LockedInput& input);

}  // namespace gang
