#pragma once
// Timed sleeps of this thread that end on time: by default the host may let
// them run up to 50 us long to gather wake-ups, which is a tenth of the
// pause between two bytes of a write. Held for as long as the object lives;
// the thread's own setting comes back afterwards.

namespace varnix::platform {

class PreciseWakeups {
 public:
  PreciseWakeups();
  ~PreciseWakeups();
  PreciseWakeups(const PreciseWakeups&) = delete;
  PreciseWakeups& operator=(const PreciseWakeups&) = delete;

 private:
  long previous_ = -1;  // the thread's slack before, in nanoseconds; -1: unknown or untouched
};

}  // namespace varnix::platform
