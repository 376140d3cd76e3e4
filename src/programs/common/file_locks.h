#pragma once
// The run's input files and its loader, read once before the link opens:
// VARNIX reads those bytes and no others, the record names each file with
// its SHA-256, and a file locked to a hash (--lock, a station profile) that
// has another one ends the run before anything is touched.

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/dos_files.h"
#include "platform/host/locked_file.h"
#include "varnix/app/run.h"

namespace varnix {

struct FileLock {
  std::string name;     // as given: an input file's (without ",addr") or the loader's
  bool loader = false;  // the file that -s names
  std::string sha256;   // 64 lower-case hexadecimal digits
  // Where the hash was set, for the message: "--lock" or "FILE:LINE: key".
  std::string origin = "--lock";
};

// A file of the run as it was read.
struct RunFile {
  platform::LockedFile locked;
  bool loader = false;
};

// The file that `previous`, the argument before --lock, names. false with
// the reason when it names none (an option, or nothing at all).
bool lock_target(std::string_view previous, FileLock& lock, std::string& error);

// Each input file of `plan` and its loader read once and held in `table`,
// in that order (one that cannot be read is left to VARNIX, which says
// why); false with the reason when a locked file has another hash or
// cannot be read.
bool lock_run_files(const RunPlan& plan, const std::vector<FileLock>& locks,
                    platform::FileTable& table, std::vector<RunFile>& files, std::string& error);

// "--lock: PROD.HEX: SHA-256 expected ..., found ...".
std::string lock_mismatch_words(const FileLock& lock, const std::string& actual);

}  // namespace varnix
