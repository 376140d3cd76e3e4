#pragma once
// Tick counter on the BIOS user timer-tick vector, the calibrated short delay
// on counter 0 of the 8253, and the stopwatch.

#include <atomic>
#include <cstdint>

namespace varnix {

// Falls by one per tick once timer_hook_install has run. Shared with
// tick_handler: read it with one (relaxed) load.
extern std::atomic<std::int32_t> tick_countdown;
constexpr std::int32_t tick_reload = 0x7FFFFFFF;
extern std::uint16_t delay_correction;  // 16 until the calibration

std::uint16_t timer_hook_install();  // result: the new delay_correction
void timer_hook_remove();
void tick_handler();                 // on vector 1Ch
std::uint16_t pit_read_count();
void fine_delay(std::uint16_t us);
std::uint16_t fine_delay_calibrate();
float stopwatch_toggle();            // 0.0 on a start, seconds on a stop

// Back to the state at program start.
void timing_records_reset();

}  // namespace varnix
