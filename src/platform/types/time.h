#pragma once
// Machine time and the two clocks that can drive it.

#include <cstdint>

namespace varnix::platform {

// Machine time in nanoseconds since the machine started (virtual or real).
using Nanos = std::int64_t;

constexpr Nanos nanos_per_us = 1'000;
constexpr Nanos nanos_per_ms = 1'000'000;
constexpr Nanos nanos_per_s = 1'000'000'000;

enum class ClockKind {
  Virtual,  // a counter: port access 1 us, cpu_relax jumps to the next event
  Real,     // CLOCK_MONOTONIC; idle waits sleep in poll()
};

}  // namespace varnix::platform
