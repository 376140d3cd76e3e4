#pragma once
// How late a host's timed sleeps end, learnt from the recent ones, so that a
// wait can sleep until that much before its end and spin the rest. Where the
// system's timer is coarse (a millisecond, twice the pause after a data
// byte) a wait shorter than its period is then spun whole instead of
// lasting a whole period.

#include <array>
#include <cstddef>

#include "platform/types/time.h"

namespace varnix::platform {

class TimerLateness {
 public:
  static constexpr std::size_t kept = 16;              // the sleeps it learns from
  static constexpr Nanos max_spin = 2 * nanos_per_ms;  // later wake-ups are borne
  static constexpr Nanos min_sleep = 50 * nanos_per_us;

  // A sleep asked to last until `planned` was over at `woke`.
  void note(Nanos planned, Nanos woke);
  // How long to sleep of a wait of `span`: 0 when it is to be spun whole.
  Nanos sleep_of(Nanos span) const;
  // How late the wake-ups may come: the latest of the recent ones but one
  // (a single outlier is not paid for on every wait), at most max_spin.
  Nanos expected() const;

 private:
  std::array<Nanos, kept> recent_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

}  // namespace varnix::platform
