// The output rule on a POSIX host: descriptors by their /dev names, identity
// by device and inode, the directory's permission by access().

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "platform/host/output_file_host.h"

namespace varnix::platform::output_host {
namespace {

constexpr std::string_view fd_prefixes[] = {"/dev/fd/", "/proc/self/fd/"};

// The number a descriptor's name stands for, -1 for any other name.
int descriptor_number(const OutputName& name) {
  // Tested before the path, which is unused when the name means standard output.
  if (name.standard_output) return STDOUT_FILENO;
  const std::string text = name.path.string();
  if (text == "/dev/stdout") return STDOUT_FILENO;
  if (text == "/dev/stderr") return STDERR_FILENO;
  std::string_view digits;
  for (const std::string_view prefix : fd_prefixes) {
    if (text.starts_with(prefix)) digits = std::string_view(text).substr(prefix.size());
  }
  // Covers other names as well as a bare "/dev/fd/" with no number after it.
  if (digits.empty()) return -1;
  int number = 0;
  for (const char c : digits) {
    // The bound is tested before the multiplication, so the number is at most 100000 there and
    // 1000009 after it, well inside an int. "12a" gives -1, and the name is then treated as an
    // ordinary path.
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

}  // namespace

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

// The setting holds for the whole process, and making it again at each open changes nothing.
void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace varnix::platform::output_host
