// The output rule on a POSIX host: descriptors by their /dev names, identity
// by device and inode, the directory's permission by access().

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>

#include "platform/host/host_terminal.h"
#include "platform/host/output_file_host.h"

namespace varnix::platform::output_host {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view fd_prefixes[] = {"/dev/fd/", "/proc/self/fd/"};

// The number a descriptor's name stands for, -1 for any other name.
int descriptor_number(const OutputName& name) {
  if (name.standard_output) return STDOUT_FILENO;
  if (name.descriptor >= 0) return name.descriptor;
  const std::string text = name.path.string();
  if (text == "/dev/stdout") return STDOUT_FILENO;
  if (text == "/dev/stderr") return STDERR_FILENO;
  std::string_view digits;
  for (const std::string_view prefix : fd_prefixes) {
    if (text.starts_with(prefix)) digits = std::string_view(text).substr(prefix.size());
  }
  if (digits.empty()) return -1;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || number > 100000) return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

FileIdentity identity(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The answer holds for this moment only; the open that follows can still fail and has its own
// error path.
std::string refusal_of_access(const std::filesystem::path& path, int mode) {
  return ::access(path.c_str(), mode) == 0 ? std::string() : std::strerror(errno);
}

// How often a wait looks for a stop signal that came just before it began.
constexpr milliseconds wait_slice{100};
// What a write may still take once the run is asked to stop: enough for a
// reader that keeps up, never a wait for one that does not.
constexpr milliseconds wait_after_stop{250};

// Until the file can take a write: false with errno when the wait is over.
bool wait_writable(int fd, Clock::time_point& deadline, bool& stop_seen) {
  for (;;) {
    if (!stop_seen && HostTerminal::stop_signal() != 0) {
      stop_seen = true;
      deadline = std::min(deadline, Clock::now() + wait_after_stop);
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      errno = stop_seen ? EINTR : ETIMEDOUT;
      return false;
    }
    pollfd wait{fd, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min(left, wait_slice).count()));
    if (ready > 0) return true;  // writable, or an error that the write will tell
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::int64_t write_in_place(native_file::File file, const char* bytes, std::size_t count,
                            milliseconds limit) {
  const int fd = static_cast<int>(file);
  std::size_t done = 0;
  bool stop_seen = false;
  Clock::time_point deadline = Clock::now() + limit;
  while (done < count) {
    if (!wait_writable(fd, deadline, stop_seen)) return -1;
    // A pipe that says it can be written takes PIPE_BUF bytes without
    // blocking, even on a descriptor that blocks (one that is held).
    const std::size_t piece = std::min<std::size_t>(count - done, PIPE_BUF);
    const ssize_t n = ::write(fd, bytes + done, piece);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (!stop_seen) deadline = Clock::now() + limit;
    } else if (n == 0) {
      errno = ENOSPC;
      return -1;
    } else if (errno != EAGAIN && errno != EINTR) {
      return -1;
    }
  }
  return static_cast<std::int64_t>(done);
}

std::optional<native_file::File> named_descriptor(const OutputName& name) {
  const int number = descriptor_number(name);
  if (number < 0) return std::nullopt;
  // F_GETFD changes nothing and fails when the descriptor is not open. A name that means a
  // descriptor thus gives none, while any other name gives nullopt.
  if (::fcntl(number, F_GETFD) == -1) return native_file::none;
  return number;
}

// Meant for names that named_descriptor recognises; "-" is said as "descriptor 1".
std::string descriptor_words(const OutputName& name) {
  return "descriptor " + std::to_string(descriptor_number(name));
}

// Devices here are recognised by the kind of the file, not by how the name is spelt.
bool is_device_name(const std::filesystem::path&) { return false; }

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so two names that lead to the same file compare equal.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity(info);
}

std::optional<FileIdentity> identity_of(native_file::File file) {
  struct stat info {};
  if (::fstat(static_cast<int>(file), &info) != 0) return std::nullopt;
  return identity(info);
}

std::string directory_refusal(const std::filesystem::path& directory) {
  // Making an entry takes both rights: write to change the directory and search to reach a name in
  // it.
  return refusal_of_access(directory, W_OK | X_OK);
}

std::string file_refusal(const std::filesystem::path& file) {
  return refusal_of_access(file, W_OK);
}

std::string replace_refusal(const std::filesystem::path& file) {
  struct stat info {};
  struct stat directory {};
  std::filesystem::path in = file.parent_path();
  if (in.empty()) in = ".";
  if (::lstat(file.c_str(), &info) != 0 || ::stat(in.c_str(), &directory) != 0) return {};
  // Root may; anyone else only in their own directory or over their own file.
  const uid_t me = ::geteuid();
  if ((directory.st_mode & S_ISVTX) == 0 || me == 0) return {};
  if (info.st_uid == me || directory.st_uid == me) return {};
  return "sticky";
}

void take_mode_and_owner(native_file::File file, const std::filesystem::path& old) {
  struct stat info {};
  if (::stat(old.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const int fd = static_cast<int>(file);
  // Owner first: a change of owner may clear the set-id bits that the mode puts back.
  const bool owned = ::fchown(fd, info.st_uid, info.st_gid) == 0;
  // Not allowed to give it away: the group alone, where it is one of ours.
  [[maybe_unused]] const bool grouped =
      owned || ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0;
  ::fchmod(fd, info.st_mode & 07777);
}

// The setting holds for the whole process, and making it again at each open changes nothing.
void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace varnix::platform::output_host
