/*
 * Makes the directory with mkdtemp(), which writes a name not yet taken over the X's in pattern
 * and creates it.
 */
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "programs/varnix-gang/scratch_directory.h"

namespace gang {

bool ScratchDirectory::make(std::string& error) {
  std::error_code failure;
  std::string pattern =
      (std::filesystem::temp_directory_path(failure) / "varnix-gang-XXXXXX").string();
  if (!failure && ::mkdtemp(pattern.data()) == nullptr)
    failure = std::error_code(errno, std::generic_category());
  if (failure) {
    error = "cannot make a directory for the runs' records: " + failure.message();
    return false;
  }
  // Set only on success, so the destructor has nothing to remove after a failure.
  path_ = pattern;
  return true;
}

}  // namespace gang
