/*
 * Turns a C runtime descriptor into its system handle; errno is set on failure because
 * ProgressOutput::put prints it.
 */
#include <io.h>

#include <cerrno>

#include "programs/varnix/progress_output.h"

namespace varnix {

platform::native_file::File progress_descriptor_file(int descriptor) {
  const std::intptr_t handle = _get_osfhandle(descriptor);
  if (handle == -1) {
    errno = EBADF;
    return platform::native_file::none;
  }
  return handle;
}

}  // namespace varnix
