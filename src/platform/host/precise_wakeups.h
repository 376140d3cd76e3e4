#pragma once
// Timed sleeps of this thread that end on time. By default the host may let
// them run up to 50 us long to gather wake-ups, which is a tenth of the
// pause between two bytes of a write; and a thread woken on a busy
// processor may wait until the one running there has used up its whole
// slice of some milliseconds. The thread asks for the least timer slack,
// and for a short slice: it runs for some microseconds at a time, so the
// scheduler then lets its wake-ups in at once. Held for as long as the
// object lives; the thread's own settings come back afterwards.

#include <cstdint>

namespace varnix::platform {

class PreciseWakeups {
 public:
  PreciseWakeups();
  ~PreciseWakeups();
  PreciseWakeups(const PreciseWakeups&) = delete;
  PreciseWakeups& operator=(const PreciseWakeups&) = delete;

 private:
  long previous_slack_ = -1;  // nanoseconds; -1: unknown or untouched
  bool slice_set_ = false;
  std::uint64_t previous_slice_ = 0;  // nanoseconds; 0 is the scheduler's default
};

}  // namespace varnix::platform
