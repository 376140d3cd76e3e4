// Timed waits that end on time on Windows: the system's timer period at its
// finest (1 ms) while the object lives, where a waitable timer of high
// resolution is not to be had.

#include <windows.h>
// After windows.h, whose types it uses.
#include <timeapi.h>

#include "platform/host/precise_wakeups.h"

namespace varnix::platform {

namespace {
constexpr UINT finest_period_ms = 1;
}  // namespace

PreciseWakeups::PreciseWakeups() {
  slice_set_ = timeBeginPeriod(finest_period_ms) == TIMERR_NOERROR;
}

PreciseWakeups::~PreciseWakeups() {
  if (slice_set_) timeEndPeriod(finest_period_ms);
}

}  // namespace varnix::platform
