/*
 * Serves both kinds of clock through now(): the virtual one returns a stored counter, the real one
 * the steady time since construction plus a signed offset.
 */
#include "platform/machine/clock.h"

namespace varnix::platform {

MachineClock::MachineClock(ClockKind kind)
    : kind_(kind), start_(std::chrono::steady_clock::now()) {}

Nanos MachineClock::now() const {
  if (is_virtual()) return virtual_now_;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start_)
             .count() +
         real_lead_;
}

void MachineClock::advance(Nanos span) {
  if (is_virtual() && span > 0) virtual_now_ += span;
}

void MachineClock::advance_to(Nanos time) {
  if (is_virtual() && time > virtual_now_) virtual_now_ = time;
}

// Lowers now() by `span`, so a span longer than the time really stopped would take the clock back
// behind earlier readings.
void MachineClock::leave_out(Nanos span) {
  if (!is_virtual() && span > 0) real_lead_ -= span;
}

void MachineClock::run_ahead_to(Nanos time) {
  if (is_virtual()) return advance_to(time);
  const Nanos ahead = time - now();
  if (ahead > 0) real_lead_ += ahead;
}

}  // namespace varnix::platform
