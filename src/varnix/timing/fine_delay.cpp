// Reading counter 0 of the 8253, and the calibrated short delay on it.

#include "platform/platform.h"
#include "varnix/timing/timing.h"
#include "varnix/timing/timing_records.h"

namespace varnix {

std::uint16_t delay_correction = delay_correction_at_start;

std::uint16_t pit_read_count() {
  platform::port_out(pit::command_port, pit::latch_counter0);
  const std::uint8_t low = platform::port_in(pit::counter0_port);
  const std::uint8_t high = platform::port_in(pit::counter0_port);
  return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint16_t fine_delay_target(std::uint16_t us) {
  const std::uint32_t counts =
      static_cast<std::uint32_t>(us) * delay_counts_numerator / delay_counts_denominator;
  if (counts <= delay_correction) return 0;
  if (counts > 0xFFFF) return 0xFFFF;
  return static_cast<std::uint16_t>(counts - delay_correction);
}

// The counter readings are themselves the yield points that move the clock
// on; a cpu_relax() here would jump to the next scheduled event, far past a
// delay of some hundred microseconds.
void fine_delay(std::uint16_t us) {
  const std::uint16_t start = pit_read_count();
  const std::uint16_t target = fine_delay_target(us);
  std::uint16_t previous = 0;
  for (;;) {
    const std::uint16_t elapsed = static_cast<std::uint16_t>(start - pit_read_count());
    if (elapsed >= target) return;
    // Fewer counts than at the last reading: a whole cycle of counter 0 has
    // gone by, so the target (close to 65536) was passed between readings.
    if (elapsed < previous) return;
    previous = elapsed;
  }
}

// The two readings around the measured delay add the cost of one reading to
// what they see, which a delay of its own does not have, so that cost comes
// off. The host may take the processor away in the middle of a measurement,
// which the interrupt flag cannot prevent: the smallest of a few samples is
// the one that was not disturbed.
std::uint16_t fine_delay_calibrate() {
  delay_correction = 0;
  std::uint16_t best = 0xFFFF;
  for (int sample = 0; sample < calibration_samples; ++sample) {
    platform::interrupts_off();
    const std::uint16_t first = pit_read_count();
    fine_delay(calibration_delay_us);
    const std::uint16_t second = pit_read_count();
    const std::uint16_t third = pit_read_count();
    platform::interrupts_on();
    const auto reading = static_cast<std::uint16_t>(second - third);
    const auto measured =
        static_cast<std::uint16_t>(first - second - calibration_loop_counts - reading);
    if (measured < best) best = measured;
  }
  delay_correction = best;
  return delay_correction;
}

void fine_delay_reset() { delay_correction = delay_correction_at_start; }

}  // namespace varnix
