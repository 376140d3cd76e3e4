#include "platform/machine/clock.h"

namespace varnix::platform {

MachineClock::MachineClock(ClockKind kind)
    : kind_(kind), start_(std::chrono::steady_clock::now()) {}

Nanos MachineClock::now() const {
  if (is_virtual()) return virtual_now_;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start_)
      .count();
}

void MachineClock::advance(Nanos span) {
  if (is_virtual() && span > 0) virtual_now_ += span;
}

void MachineClock::advance_to(Nanos time) {
  if (is_virtual() && time > virtual_now_) virtual_now_ = time;
}

}  // namespace varnix::platform
