#include "platform/host/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/types/file_descriptor.h"

namespace varnix::platform {
namespace {

bool fail(std::string& error, const std::filesystem::path& file, std::string_view what) {
  error = "cannot " + std::string(what) + " the run record " + file.string() + ": " +
          std::strerror(errno);
  return false;
}

// One write(2) call: with O_APPEND the kernel puts it at the end whole.
bool write_once(int fd, std::string_view text) {
  while (true) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) == text.size()) return true;
    errno = ENOSPC;  // a short write: the disk is full
    return false;
  }
}

}  // namespace

bool write_record_file(const std::filesystem::path& file, std::string_view line, bool append,
                       std::string& error) {
  const std::string text = std::string(line) + "\n";
  if (append) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(error, file, "open");
    if (!write_once(fd.get(), text)) return fail(error, file, "write");
    return true;
  }
  std::filesystem::path beside = file;
  beside += ".tmp-" + std::to_string(::getpid());
  {
    FileDescriptor fd(::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(error, file, "create");
    if (!write_once(fd.get(), text)) {
      const int why = errno;
      ::unlink(beside.c_str());
      errno = why;
      return fail(error, file, "write");
    }
  }
  if (::rename(beside.c_str(), file.c_str()) != 0) {
    const int why = errno;
    ::unlink(beside.c_str());
    errno = why;
    return fail(error, file, "replace");
  }
  return true;
}

}  // namespace varnix::platform
