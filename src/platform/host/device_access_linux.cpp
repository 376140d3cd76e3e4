/*
 * Turns a failed open of a serial device into advice: the kind of failure selects fixed words, a
 * look at the node's group and mode, or a search for its holders. That search walks the numbered
 * folders of /proc and compares what each process's descriptors lead to with the device. Nothing
 * is kept between calls, and what cannot be read only makes the answer shorter or vaguer.
 */
#include "platform/host/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace varnix::platform {

namespace {

namespace fs = std::filesystem;

const fs::path process_root = "/proc";

bool same_device(const struct stat& a, const struct stat& b) {
  // The node's own file system too: pseudo-terminals of another devpts
  // instance (a container's, a chroot's) have the same numbers.
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev && a.st_dev == b.st_dev;
}

// Whether one of the process's descriptors leads to `device`. The fd folder
// of another user's process cannot be read: that process is not seen.
bool holds(const fs::path& process, const struct stat& device) {
  std::error_code error;
  for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
       fd.increment(error)) {
    struct stat target {};
    // stat follows the /proc link to the open file itself, so a device opened under another name
    // still matches; a descriptor closed meanwhile just fails here.
    if (::stat(fd->path().c_str(), &target) == 0 && same_device(target, device)) return true;
  }
  return false;
}

std::string command_name(const fs::path& process) {
  std::ifstream in(process / "comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "a program" : name;
}

std::optional<int> pid_of(const fs::path& entry) {
  const std::string name = entry.filename().string();
  // /proc also has entries such as "self" and "meminfo"; only names made of digits alone are
  // processes.
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::stoi(name);
}

std::string user_name() {
  if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr) return user->pw_name;
  return "$USER";
}

std::string permission_advice(const std::string& path) {
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) return {};
  const group* owner = ::getgrgid(device.st_gid);
  // Mode 0600 gives the group no bits (0600 & 0070 is 0), so joining it would not help; group 0 is
  // root's and is never suggested.
  if (device.st_gid == 0 || owner == nullptr || (device.st_mode & S_IRWXG) == 0) {
    return "only its owner may open it: ask the administrator for access to " + path;
  }
  const std::string name = owner->gr_name;
  return "it belongs to group " + name + ": join the group with 'sudo usermod -a -G " + name + " " +
         user_name() + "' and log in again";
}

std::string holder_advice(const std::string& path) {
  const std::vector<DeviceHolder> holders = device_holders(path);
  // Also reached when the holder is another user's process, whose descriptors this user cannot
  // list.
  if (holders.empty()) return "close the program that uses it and try again";
  std::string text = "it is held by ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i != 0) text += ", ";
    text += holders[i].program + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  return text + ": close " + (holders.size() == 1 ? "it" : "them") + " and try again";
}

}  // namespace

std::vector<DeviceHolder> device_holders(const std::string& path) {
  std::vector<DeviceHolder> holders;
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
  const int self = static_cast<int>(::getpid());
  std::error_code error;
  for (fs::directory_iterator entry(process_root, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<int> pid = pid_of(entry->path());
    // A process that ends during the walk is skipped too: its fd folder no longer opens, and that
    // error stays inside holds() without stopping this loop.
    if (!pid || *pid == self || !holds(entry->path(), device)) continue;
    holders.push_back({*pid, command_name(entry->path())});
  }
  return holders;
}

std::string open_failure_advice(const std::string& path, const OpenError& error) {
  switch (error.kind) {
    case OpenFailure::NoDevice:
      return "check that the adapter is plugged in and that the name is right";
    case OpenFailure::NoPermission:
      return permission_advice(path);
    case OpenFailure::InUse:
      return holder_advice(path);
    case OpenFailure::NotSerial:
    case OpenFailure::Other:
      return {};
  }
  return {};
}

}  // namespace varnix::platform
