/*
 * Ties SHA-256 hashes to the files of a run and checks them as the files are read. lock_target
 * works out from the argument before --lock which file is meant; lock_run_files later goes through
 * the plan's inputs, then its loader, and finds the lock by name and role. A file that passes has
 * its bytes held in the table under its path. The first locked file that fails ends the pass.
 */
#include "programs/common/file_locks.h"

#include <filesystem>

#include "platform/host/sha256.h"

namespace varnix {
namespace {

bool is_loader_option(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-' && (argument[1] == 's' || argument[1] == 'S');
}

// The name of an input file or of -s's value: the text before its comma.
std::string_view before_comma(std::string_view text) { return text.substr(0, text.find(',')); }

// The same name may serve as an input and as the loader, so the role must match too; of two locks
// for one file the first counts.
const FileLock* lock_of(const std::vector<FileLock>& locks, const std::string& name, bool loader) {
  for (const FileLock& lock : locks) {
    if (lock.loader == loader && lock.name == name) return &lock;
  }
  return nullptr;
}

}  // namespace

bool lock_target(std::string_view previous, FileLock& lock, std::string& error) {
  if (is_loader_option(previous)) {
    lock.loader = true;
    // -sMON.BIN,8000 gives the name MON.BIN; a bare -s leaves it empty and is refused below.
    lock.name = std::string(before_comma(previous.substr(2)));
  } else if (!previous.empty() && previous[0] != '-') {
    lock.name = std::string(before_comma(previous));
  }
  if (!lock.name.empty()) return true;
  error = "--lock: goes right after the file it locks (an input file, or -sFILE)";
  return false;
}

std::string lock_mismatch_words(const FileLock& lock, const std::string& actual) {
  return lock.origin + ": " + lock.name + ": SHA-256 expected " + lock.sha256 + ", found " +
         actual + "; nothing was written";
}

bool lock_run_files(const RunPlan& plan, const std::vector<FileLock>& locks,
                    platform::FileTable& table, std::vector<RunFile>& files, std::string& error) {
  std::error_code ignored;
  const std::filesystem::path here = std::filesystem::current_path(ignored);
  std::vector<std::pair<std::string, bool>> names;
  for (const std::string& input : plan.inputs) names.emplace_back(input, false);
  if (plan.loader_file) names.emplace_back(*plan.loader_file, true);
  for (const auto& [name, is_loader] : names) {
    const FileLock* lock = lock_of(locks, name, is_loader);
    platform::LockedFile file;
    std::string why;
    if (!platform::lock_file(name, here, file, why)) {
      if (!lock) continue;
      error = lock->origin + ": " + why;
      return false;
    }
    if (lock && lock->sha256 != file.sha256) {
      error = lock_mismatch_words(*lock, file.sha256);
      return false;
    }
    // The table is given the bytes before the push, which moves `file` away.
    table.hold(file.path, file.bytes);
    files.push_back({std::move(file), is_loader});
  }
  return true;
}

}  // namespace varnix
