/*
 * Reads and hashes each input file once, copies the bytes into the scratch directory, and rewrites
 * varnix's arguments to name the copies. lock must come first: it fills files_ through add, and
 * arguments, changed_on_disk and by_copy only read that list. An input is tied to its argument by
 * index, so arguments has to be given the same vector as lock. The locked hash goes along with
 * each copy as --lock= and is also what changed_on_disk compares the disk with.
 */
#include "programs/varnix-gang/locked_image.h"

#include <system_error>

#include "platform/host/output_file.h"
#include "programs/common/varnix_arguments.h"

namespace gang {
namespace {

namespace fs = std::filesystem;
namespace pf = varnix::platform;

// VARNIX's own loader, when -s names none.
constexpr const char* default_loader = "qorvinp.bin";

bool is_loader_option(std::string_view argument) {
  return argument.size() >= 2 && (argument[1] == 's' || argument[1] == 'S');
}

// The name before the first comma, and the comma with what follows.
std::pair<std::string, std::string> split(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, comma)), std::string(text.substr(comma))};
}

const ExpectedHash* expected_for(const std::vector<ExpectedHash>& expected, const std::string& name,
                                 bool loader) {
  // The first match wins, so where two hashes name the same file in the same role, the earlier
  // entry decides. The name is compared as typed, not as a resolved path.
  for (const ExpectedHash& hash : expected) {
    if (hash.loader == loader && hash.name == name) return &hash;
  }
  return nullptr;
}

// The copy's bytes put on the disk whole, by the output rule.
bool write_copy(const pf::LockedFile& file, const fs::path& copy, std::string& error) {
  std::error_code failure;
  fs::create_directories(copy.parent_path(), failure);
  if (failure) {
    error = "cannot keep a copy of " + file.name + ": " + failure.message();
    return false;
  }
  pf::OutputWriter out({copy}, "the copy of " + file.name);
  const auto& bytes = *file.bytes;
  if (out.open(error) && out.write(bytes.data(), bytes.size()) && out.commit(error)) return true;
  if (error.empty()) error = out.failure();
  return false;
}

}  // namespace

std::string changed_on_disk_words(const LockedInput& input) {
  return input.file.name +
         " changed on disk; this session keeps programming the copy it locked at the start, "
         "sha256 " +
         input.file.sha256;
}

bool LockedImage::add(const std::string& name, bool loader, std::optional<std::size_t> argument,
                      std::string suffix, const std::vector<ExpectedHash>& expected,
                      const fs::path& scratch, std::string& error) {
  LockedInput input;
  std::error_code ignored;
  if (!pf::lock_file(name, fs::current_path(ignored), input.file, error)) return false;
  input.loader = loader;
  input.argument = argument;
  input.suffix = std::move(suffix);
  if (const ExpectedHash* hash = expected_for(expected, name, loader)) {
    input.expected = hash->sha256;
    input.origin = hash->origin;
    if (hash->sha256 != input.file.sha256) {
      error = hash->origin + ": " + name + ": SHA-256 expected " + hash->sha256 + ", found " +
              input.file.sha256 + "; no board was touched";
      return false;
    }
  }
  // The file's own name, in a folder of its own: VARNIX tells a HEX file by its name.
  input.copy = scratch / "image" / std::to_string(files_.size() + 1) / input.file.path.filename();
  // The input joins files_ only once its copy is complete. The folder number is files_.size() + 1,
  // so two inputs with the same file name, from different directories, get folders 1 and 2 and do
  // not overwrite each other.
  if (!write_copy(input.file, input.copy, error)) return false;
  files_.push_back(std::move(input));
  return true;
}

bool LockedImage::lock(const std::vector<std::string>& varnix_args, bool no_bootstrap,
                       const std::vector<ExpectedHash>& expected, const fs::path& scratch,
                       std::string& error) {
  files_.clear();
  bool loader_named = false;
  for (std::size_t i = 0; i < varnix_args.size(); ++i) {
    const std::string& argument = varnix_args[i];
    if (argument.starts_with("--")) continue;
    const bool option = varnix::varnix_argument_is_option(argument);
    if (option && !is_loader_option(argument)) continue;
    // For -sBOOT.BIN,200 the name is BOOT.BIN and the suffix ,200; the comma stays with the
    // suffix, so arguments can put it straight behind the copy's path.
    const auto [name, suffix] = split(option ? std::string_view(argument).substr(2) : argument);
    if (option) loader_named = true;
    // A loader that is not uploaded is no part of the image.
    if (option && no_bootstrap) continue;
    if (!add(name, option, i, suffix, expected, scratch, error)) return false;
  }
  // The default loader has no argument to stand in for, hence nullopt; arguments appends it as an
  // -s of its own at the end.
  if (!loader_named && !no_bootstrap &&
      !add(default_loader, true, std::nullopt, "", expected, scratch, error))
    return false;
  return true;
}

std::vector<std::string> LockedImage::arguments(const std::vector<std::string>& varnix_args) const {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < varnix_args.size(); ++i) {
    const LockedInput* locked = nullptr;
    for (const LockedInput& input : files_) {
      if (input.argument == i) locked = &input;
    }
    if (!locked) {
      args.push_back(varnix_args[i]);
      continue;
    }
    const std::string copy = locked->copy.string() + locked->suffix;
    // The first two characters are kept so that -s or -S stays as typed: -SBOOT.BIN,200 becomes
    // -S, the copy's path and ,200.
    args.push_back(locked->loader ? varnix_args[i].substr(0, 2) + copy : copy);
    args.push_back("--lock=" + locked->file.sha256);
  }
  for (const LockedInput& input : files_) {
    if (input.argument) continue;
    args.push_back("-s" + input.copy.string());
    args.push_back("--lock=" + input.file.sha256);
  }
  return args;
}

std::vector<std::string> LockedImage::changed_on_disk(std::vector<std::string>& seen) const {
  std::vector<std::string> said;
  // Grows an empty seen to one slot per file, in the order of files_; the caller must pass the
  // same vector each time, or changes already told are said again.
  seen.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const LockedInput& input = files_[i];
    // A file gone from the disk has changed as much as one written over.
    const std::string now = pf::sha256_on_disk(input.file.path);
    // With A locked, finding B, B and then C at three calls gives one line for the first B and one
    // for C.
    if (now == input.file.sha256 || now == seen[i]) continue;
    seen[i] = now;
    said.push_back(changed_on_disk_words(input));
  }
  return said;
}

const LockedInput* LockedImage::by_copy(const fs::path& copy) const {
  for (const LockedInput& input : files_) {
    if (input.copy == copy) return &input;
  }
  return nullptr;
}

}  // namespace gang
