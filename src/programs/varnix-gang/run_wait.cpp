// The gang's waits are the host's own, coarse: a late wake-up costs a loop
// over the boards nothing, and its stop is one more source beside theirs.

#include "programs/varnix-gang/run_wait.h"

#include "platform/host/host_wait.h"

namespace gang {
namespace {

namespace pf = varnix::platform;

pf::Nanos nanos_of(std::chrono::milliseconds span) {
  return static_cast<pf::Nanos>(span.count()) * pf::nanos_per_ms;
}

}  // namespace

std::vector<bool> wait_for_runs(const std::vector<WaitHandle>& watched, WaitHandle stop,
                                std::chrono::milliseconds timeout) {
  std::vector<WaitHandle> sources{stop};
  sources.insert(sources.end(), watched.begin(), watched.end());
  // A signal that cuts the wait short is on the stop: the caller looks.
  std::vector<bool> ready = pf::wait_for_input(sources, nanos_of(timeout), pf::WaitEnd::Coarse);
  ready.erase(ready.begin());
  return ready;
}

KeyWait wait_for_key(WaitHandle keys, WaitHandle stop, std::chrono::milliseconds timeout) {
  if (keys == pf::no_wait_handle) return KeyWait::Key;
  const WaitHandle sources[] = {stop, keys};
  const std::vector<bool> ready =
      pf::wait_for_input(sources, nanos_of(timeout), pf::WaitEnd::Coarse);
  if (ready[0]) return KeyWait::Stop;
  return ready[1] ? KeyWait::Key : KeyWait::Timeout;
}

}  // namespace gang
