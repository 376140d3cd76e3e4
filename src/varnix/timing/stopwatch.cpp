// Seconds between two calls, from the BIOS tick count and counter 0.

#include "platform/platform.h"
#include "varnix/timing/timing.h"
#include "varnix/timing/timing_records.h"

namespace varnix {

namespace {

struct Stopwatch {
  std::uint16_t running = 0;
  std::uint16_t start_count = 0;
  std::uint32_t start_ticks = 0;
};

Stopwatch stopwatch;

}  // namespace

float stopwatch_seconds(std::uint32_t tick_difference, std::uint16_t start_count,
                        std::uint16_t stop_count) {
  const std::int32_t count_difference =
      static_cast<std::int32_t>(start_count) - static_cast<std::int32_t>(stop_count);
  // The counter wrapped, but the BIOS has not yet counted that tick.
  if (tick_difference == 0 && count_difference < 0) tick_difference = 1;
  // Signed 32-bit with wrap-around, formed unsigned to stay defined.
  const auto total = static_cast<std::int32_t>(tick_difference * counts_per_tick +
                                               static_cast<std::uint32_t>(count_difference));
  const double seconds = static_cast<double>(total) * static_cast<double>(stopwatch_scale) /
                         static_cast<double>(stopwatch_divisor);
  return static_cast<float>(seconds);
}

float stopwatch_toggle() {
  if (stopwatch.running == 0) {
    stopwatch.start_count = pit_read_count();
    stopwatch.start_ticks = platform::bios_read_dword(platform::bios::tick_count);
    stopwatch.running = 1;
    return 0.0f;
  }
  const std::uint16_t stop_count = pit_read_count();
  const std::uint32_t stop_ticks = platform::bios_read_dword(platform::bios::tick_count);
  stopwatch.running = 0;
  return stopwatch_seconds(stop_ticks - stopwatch.start_ticks, stopwatch.start_count, stop_count);
}

void stopwatch_reset() { stopwatch = Stopwatch{}; }

}  // namespace varnix
