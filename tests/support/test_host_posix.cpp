/*
 * Answers a test's questions about the host with direct POSIX calls on raw descriptors and paths.
 * A failed call comes back as a plain value, such as false or an empty string, not as an
 * exception. The reads treat an error like the end of the data, so a caller cannot tell the two
 * apart.
 */
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support/test_host.h"

namespace varnix::testing {

bool make_pipe(int ends[2]) { return ::pipe(ends) == 0; }

std::string read_to_end(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

std::string read_once(int fd) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void close_descriptor(int fd) { ::close(fd); }

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool make_full_device(const std::filesystem::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
}

bool is_character_device(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a device does not count as one.
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool runs_as_superuser() { return ::geteuid() == 0; }

bool writable_by_others(const std::filesystem::path& file) {
  struct stat info {};
  // A file that cannot be examined counts as writable; 0022 covers the write bits of the group and
  // of the others.
  return ::stat(file.c_str(), &info) != 0 || (info.st_mode & 0022) != 0;
}

std::optional<std::string> host_cp866_glyph(std::uint8_t code) {
  iconv_t converter = iconv_open("UTF-8", "CP866");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in = static_cast<char>(code);
  char out[8] = {};
  char* in_at = &in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  const bool done =
      iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  // An empty string means that the converter exists but could not convert this code, unlike the
  // nullopt above.
  if (!done) return std::string();
  return std::string(out, out_at);
}

}  // namespace varnix::testing
