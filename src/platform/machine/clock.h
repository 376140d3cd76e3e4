#pragma once
// The machine's time: a counter that only the machine moves (virtual), or
// the host's monotonic clock since the machine was built (real).

#include <chrono>

#include "platform/types/time.h"

namespace varnix::platform {

class MachineClock {
 public:
  explicit MachineClock(ClockKind kind);

  ClockKind kind() const { return kind_; }
  bool is_virtual() const { return kind_ == ClockKind::Virtual; }
  Nanos now() const;
  // Virtual clock: moves on by `span` (or to `time`, never back). The real
  // clock moves by itself, so both do nothing there.
  void advance(Nanos span);
  void advance_to(Nanos time);
  // Both clocks: moves on to `time` at once, never back. The real clock keeps
  // the lead from then on, for waits whose end nothing outside can change.
  void run_ahead_to(Nanos time);
  // Real clock: a span in which the process was stopped does not count, so
  // that no time-out runs out while nobody could answer.
  void leave_out(Nanos span);

 private:
  ClockKind kind_;
  Nanos virtual_now_ = 0;
  Nanos real_lead_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace varnix::platform
