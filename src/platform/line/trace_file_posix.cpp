/*
 * Opens a descriptor first and puts a stdio stream over it, because refusing links and closing on
 * exec are flags of open().
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line/trace_file.h"

namespace varnix::platform {

std::FILE* open_trace_file(const std::filesystem::path& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (file != nullptr) return file;
  // Saved first, since close() may overwrite errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  why = error == ELOOP ? std::string("it is a symbolic link, which is not followed")
                       : std::string(std::strerror(error));
  return nullptr;
}

}  // namespace varnix::platform
