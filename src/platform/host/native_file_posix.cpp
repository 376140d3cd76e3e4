// Files through POSIX descriptors.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/native_file.h"

namespace varnix::platform::native_file {
namespace {

constexpr mode_t new_file_mode = 0644;

// Link can come from link_kind_of, whose lstat does not follow the link; an ordinary open has
// followed it before kind_of looks.
Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISFIFO(mode)) return Kind::Fifo;
  if (S_ISCHR(mode)) return Kind::Device;
  if (S_ISBLK(mode)) return Kind::Block;
  if (S_ISSOCK(mode)) return Kind::Socket;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

int fd_of(File file) { return static_cast<int>(file); }

}  // namespace

File open_existing(const std::filesystem::path& path, bool writable, bool cut) {
  // Opened without waiting, so that a FIFO cannot hold the run in open()
  // before it is looked at; an input is then read as usual.
  int flags = (writable ? O_RDWR : O_RDONLY | O_NONBLOCK) | O_CLOEXEC | O_NOCTTY;
  if (cut) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags);
  // Back to blocking reads, with the other flags kept: otherwise a FIFO whose writer has sent
  // nothing yet would fail with EAGAIN instead of waiting.
  if (fd >= 0 && !writable) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd < 0 ? none : fd;
}

File create(const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, new_file_mode);
  return fd < 0 ? none : fd;
}

File open_append(const std::filesystem::path& path) {
  // With O_APPEND the system moves to the end and writes in one step. O_NOFOLLOW makes a symbolic
  // link as the last part of the path fail.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, new_file_mode);
  return fd < 0 ? none : fd;
}

File open_in_place(const std::filesystem::path& path) {
  // O_NONBLOCK is left on here, unlike in open_existing, so it governs the later writes too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? none : fd;
}

File duplicate(File file) {
  // The copy shares its position with the original, so a seek through one moves both.
  const int fd = ::fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? none : fd;
}

std::int64_t append_start(File file, std::int64_t written) {
  // The system put the write at the end, and the position after it.
  const off_t after = ::lseek(fd_of(file), 0, SEEK_CUR);
  // A write of 10 bytes that leaves the position at 110 began at 100. Ask before the next write
  // through this descriptor moves the position on.
  return after < 0 ? -1 : after - written;
}

bool cut(File file, const std::filesystem::path&, std::uint64_t size) {
  int result;
  do result = ::ftruncate(fd_of(file), static_cast<off_t>(size));
  while (result != 0 && errno == EINTR);
  return result == 0;
}

// mkostemp writes the name into the string's own buffer and makes the file for its owner alone,
// hence the fchmod. The umask can be read only by setting it, so it is put back at once: 022 gives
// 0644, and 077 gives 0600.
File create_unique(std::string& pattern) {
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return none;
  // As a new file of the user's would be, not private to this process.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, new_file_mode & ~mask);
  return fd;
}

bool paths_begin_with_slash() { return true; }

Kind kind_of(File file) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) return Kind::Missing;
  return kind_of_mode(info.st_mode);
}

// Missing stands for every failure of lstat, also a directory on the way that may not be searched.
Kind link_kind_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Kind::Missing;
  return kind_of_mode(info.st_mode);
}

std::int64_t size_of(File file) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) return -1;
  return info.st_size;
}

// Only an interruption is retried. A short count goes back as it is, so a caller that wants
// everything loops until 0, as read_whole does.
std::int64_t read(File file, void* buffer, std::size_t count) {
  ssize_t n;
  do n = ::read(fd_of(file), buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

std::int64_t write(File file, const void* buffer, std::size_t count) {
  ssize_t n;
  do n = ::write(fd_of(file), buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

void skip(File file, std::int64_t offset) {
  ::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_CUR);
}

void seek(File file, std::uint64_t offset) {
  ::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET);
}

bool sync(File file) { return ::fsync(fd_of(file)) == 0; }

// Not retried on EINTR: Linux has freed the descriptor by then, and a second close could hit one
// that another thread has just opened.
bool close(File file) { return ::close(fd_of(file)) == 0; }

File open_locked(const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, new_file_mode);
  if (fd < 0) return none;
  int locked;
  // The lock belongs to this opening of the file, so a second open_locked on the same path waits
  // even within one process.
  do locked = ::flock(fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) return fd;
  // Kept across the close, which may overwrite the reason that the caller is to see.
  const int why = errno;
  ::close(fd);
  errno = why;
  return none;
}

bool replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename works within one file system only; across two it fails with EXDEV and nothing is
  // copied.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace varnix::platform::native_file
