/*
 * Passes the descriptor through as the File if fcntl finds it open; otherwise errno tells why.
 */
#include "programs/varnix/progress_output.h"

#include <fcntl.h>

namespace varnix {

platform::native_file::File progress_descriptor_file(int descriptor) {
  if (::fcntl(descriptor, F_GETFD) < 0) return platform::native_file::none;
  return descriptor;
}

}  // namespace varnix
