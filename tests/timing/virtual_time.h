#pragma once
// Placing a test on the virtual clock relative to counter 0 of the 8253 and
// the timer tick that falls on its wrap.

#include <cstdint>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "varnix/timing/timing.h"

namespace varnix::testing {

constexpr double pit_hz = 1193182.0;
constexpr double ns_per_count = 1e9 / pit_hz;
constexpr double tick_period_ns = 65536.0 * ns_per_count;

inline double counts_between(platform::Nanos from, platform::Nanos to) {
  return static_cast<double>(to - from) / ns_per_count;
}

// Runs the machine until counter 0 reads `count` or at most 4 counts above
// it (it counts down), so that a test can start just before or after a tick.
inline void run_until_count(std::uint16_t count) {
  constexpr std::uint16_t one_ms_margin = 1300;  // a little over 1 ms of counts
  constexpr std::uint16_t close_enough = 4;      // one reading takes 3 us
  auto to_go = [count] { return static_cast<std::uint16_t>(pit_read_count() - count); };
  std::uint16_t left = to_go();
  while (left > one_ms_margin) {
    platform::delay_ms(1);
    left = to_go();
  }
  while (left > close_enough) left = to_go();
}

}  // namespace varnix::testing
