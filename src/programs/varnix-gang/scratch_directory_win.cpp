#include <windows.h>

#include <string>

#include "programs/varnix-gang/scratch_directory.h"

namespace gang {
namespace {

constexpr int tries = 100;

}  // namespace

bool ScratchDirectory::make(std::string& error) {
  std::error_code failure;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(failure);
  if (failure) {
    error = "cannot make a directory for the runs' records: " + failure.message();
    return false;
  }
  // A name that no one has taken: CreateDirectory fails on one that exists,
  // whatever it is, so nothing made beforehand is ever used.
  const unsigned seed = GetCurrentProcessId() ^ GetTickCount();
  for (int n = 0; n < tries; ++n) {
    const std::filesystem::path candidate =
        temp / ("varnix-gang-" + std::to_string(seed) + "-" + std::to_string(n));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = "cannot make a directory for the runs' records in " + temp.string();
  return false;
}

}  // namespace gang
