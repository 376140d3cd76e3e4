// The real clock's sleep in ppoll(), whose time-out ends as near as the
// host's clock allows, whichever end a wait asks for.

#include <poll.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "platform/host/host_wait.h"

namespace varnix::platform {

std::vector<bool> wait_for_input(std::span<const WaitHandle> sources, Nanos span, WaitEnd) {
  std::vector<pollfd> fds;
  for (WaitHandle source : sources) fds.push_back({static_cast<int>(source), POLLIN, 0});
  const Nanos wait = span > 0 ? span : 0;
  timespec timeout{static_cast<time_t>(wait / nanos_per_s), static_cast<long>(wait % nanos_per_s)};
  std::vector<bool> ready(fds.size(), false);
  if (ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) return ready;
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
  return ready;
}

std::int64_t host_free_memory() {
  return static_cast<std::int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

}  // namespace varnix::platform
