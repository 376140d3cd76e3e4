/*
 * Waits with poll() on one set whose first entry is the stop, so a stop wakes either wait as well
 * as its own handles do.
 */
#include <poll.h>

#include "programs/varnix-gang/run_wait.h"

namespace gang {
namespace {

// The stop is entry 0 and watched[i] is entry i + 1; both callers index by this order.
std::vector<pollfd> poll_set(WaitHandle stop, const std::vector<WaitHandle>& watched) {
  std::vector<pollfd> fds{{static_cast<int>(stop), POLLIN, 0}};
  for (WaitHandle fd : watched) fds.push_back({static_cast<int>(fd), POLLIN, 0});
  return fds;
}

}  // namespace

std::vector<bool> wait_for_runs(const std::vector<WaitHandle>& watched, WaitHandle stop,
                                std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds = poll_set(stop, watched);
  // A signal that cuts the wait short is on the stop pipe: the caller looks.
  ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  std::vector<bool> ready;
  // Tests for any event, not just POLLIN: poll() reports a closed pipe as POLLHUP, and an ended
  // run must count as ready too.
  for (std::size_t i = 1; i < fds.size(); ++i) ready.push_back(fds[i].revents != 0);
  return ready;
}

KeyWait wait_for_key(WaitHandle keys, WaitHandle stop, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds = poll_set(stop, {keys});
  int ready = 0;
  while ((ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()))) < 0) {
  }
  if (ready == 0) return KeyWait::Timeout;
  return (fds[0].revents & POLLIN) != 0 ? KeyWait::Stop : KeyWait::Key;
}

}  // namespace gang
