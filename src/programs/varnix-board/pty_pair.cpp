/*
 * Opens both ends of a new pseudo-terminal and returns them with the slave's path. The steps
 * depend on their order: the slave opens only once the master has been granted and unlocked.
 */
#include "programs/varnix-board/pty_pair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace board::pty {

std::optional<PtyPair> open_pty_pair(std::string& error) {
  // Reads errno, so nothing may come between the failed call and this one.
  const auto fail = [&](const char* step) {
    error = std::string(step) + ": " + std::strerror(errno);
    return std::nullopt;
  };
  FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (master.get() < 0) return fail("posix_openpt");
  if (::grantpt(master.get()) != 0) return fail("grantpt");
  if (::unlockpt(master.get()) != 0) return fail("unlockpt");
  char name[256];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return fail("ptsname");
  FileDescriptor slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) return fail(name);
  return PtyPair{std::move(master), std::move(slave), name};
}

}  // namespace board::pty
