/*
 * Removes the directory that make() made; an empty path_ means none was.
 */
#include "programs/varnix-gang/scratch_directory.h"

#include <system_error>

namespace gang {

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace gang
