#pragma once
// Counter 0 of the 8253 as the BIOS left it: mode 3, reload 0 (65536), one
// count per 1/1193182 s since the machine started, and the IRQ0 tick on every
// wrap. The count is derived from the clock, never stepped.

#include <cstdint>
#include <optional>

#include "platform/types/pc_registers.h"
#include "platform/types/time.h"

namespace varnix::platform {

// Counts since the machine started at time `t` (floor of t x 1193182 / 1e9),
// split so that no product leaves 64 bits for any run length.
constexpr std::int64_t pit_counts_at(Nanos t) {
  constexpr std::int64_t ns = 1'000'000'000;
  return (t / ns) * pit::input_hz + (t % ns) * pit::input_hz / ns;
}

// The first instant at which `counts` counts have gone by.
constexpr Nanos pit_time_of_count(std::int64_t counts) {
  constexpr std::int64_t ns = 1'000'000'000;
  return (counts / pit::input_hz) * ns +
         ((counts % pit::input_hz) * ns + pit::input_hz - 1) / pit::input_hz;
}

static_assert(pit_counts_at(pit_time_of_count(pit::counts_per_tick)) == pit::counts_per_tick);
static_assert(pit_counts_at(pit_time_of_count(pit::counts_per_tick) - 1) ==
              pit::counts_per_tick - 1);
static_assert(pit_counts_at(1'000'000'000) == pit::input_hz);

// What counter 0 reads after `counts` counts: it counts down from 0 and wraps.
constexpr std::uint16_t pit_counter_value(std::int64_t counts) {
  return static_cast<std::uint16_t>(-(counts % pit::counts_per_tick));
}
static_assert(pit_counter_value(0) == 0 && pit_counter_value(1) == 0xFFFF &&
              pit_counter_value(pit::counts_per_tick) == 0);

class Pit8253 {
 public:
  void write_command(std::uint8_t value, Nanos now);
  std::uint8_t read_counter0(Nanos now);

 private:
  std::optional<std::uint16_t> latched_;
  bool high_byte_next_ = false;
};

}  // namespace varnix::platform
