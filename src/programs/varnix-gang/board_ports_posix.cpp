#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "programs/varnix-gang/board_ports.h"

namespace gang {

std::vector<std::string> expand_port_glob(const std::string& pattern,
                                          const std::vector<varnix::platform::SerialPortInfo>&) {
  glob_t found{};
  std::vector<std::string> names;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) names.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return names;  // glob sorts them
}

std::string device_identity(const std::string& device) {
  std::error_code error;
  const std::filesystem::path canonical =
      std::filesystem::weakly_canonical(std::filesystem::absolute(device, error), error);
  return error ? device : canonical.string();
}

std::optional<std::string> port_problem(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0)
    return device + " cannot be a board's port: " + std::strerror(errno);
  if (!S_ISCHR(info.st_mode)) return device + " is not a serial device";
  // Opened as varnix will open it, and closed at once: a port that another
  // program holds or that this user may not use is refused before any board
  // is reset. O_NONBLOCK: a modem line cannot hold the open up.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return device + " cannot be opened: " + std::strerror(errno);
  ::close(fd);
  return std::nullopt;
}

}  // namespace gang
