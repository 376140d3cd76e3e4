#include "platform/host/precise_wakeups.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace varnix::platform {

#if defined(__linux__)

namespace {
constexpr unsigned long least_slack_ns = 1;  // 0 would mean "back to the default"
}  // namespace

PreciseWakeups::PreciseWakeups() {
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack < 0 || ::prctl(PR_SET_TIMERSLACK, least_slack_ns, 0, 0, 0) != 0) return;
  previous_ = slack;
}

PreciseWakeups::~PreciseWakeups() {
  if (previous_ > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
}

#else

// Elsewhere the host's timers are as precise as it makes them.
PreciseWakeups::PreciseWakeups() = default;
PreciseWakeups::~PreciseWakeups() = default;

#endif

}  // namespace varnix::platform
