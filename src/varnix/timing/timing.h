#pragma once
// Tick counter on the BIOS user timer-tick vector, the calibrated short delay
// on counter 0 of the 8253, and the stopwatch.

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "platform/types/pc_registers.h"

namespace varnix {

// Falls by one per tick once timer_hook_install has run. Shared with
// tick_handler: read it with one (relaxed) load.
extern std::atomic<std::int32_t> tick_countdown;
constexpr std::int32_t tick_reload = 0x7FFFFFFF;
extern std::uint16_t delay_correction;  // 16 until the calibration

static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "the tick counter must be one indivisible 32-bit access");

std::uint16_t timer_hook_install();  // result: the new delay_correction
void timer_hook_remove();
void tick_handler();  // on vector 1Ch
std::uint16_t pit_read_count();
void fine_delay(std::uint16_t us);
std::uint16_t fine_delay_calibrate();
float stopwatch_toggle();  // 0.0 on a start, seconds on a stop

// Back to the state at program start.
void timing_records_reset();

// ------------------------------------------------------------ the numbers

constexpr std::uint8_t tick_vector = platform::bios::user_tick_vector;

namespace pit = platform::pit;  // counter 0 of the 8253

// fine_delay takes 100/84 counts per microsecond.
constexpr std::uint32_t delay_counts_numerator = 100;
constexpr std::uint32_t delay_counts_denominator = 84;
constexpr std::uint16_t delay_correction_at_start = 16;
constexpr std::uint16_t calibration_delay_us = 100;
// One less than the calibration's loop target of 119 counts.
constexpr std::uint16_t calibration_loop_counts = 118;
constexpr int calibration_samples = 8;

// The stopwatch takes 65536 counts per tick and 25/29830000 s per count.
constexpr std::uint32_t counts_per_tick = pit::counts_per_tick;
constexpr float stopwatch_scale = 25.0f;
constexpr float stopwatch_divisor = 29830000.0f;
static_assert(static_cast<std::int32_t>(stopwatch_divisor) == 29830000,
              "the divisor must be exact in single precision");

// The loop target of fine_delay for `us`, after the correction. A count at or
// below the correction gives 0; one that does not fit in 16 bits gives the
// longest wait counter 0 can measure.
std::uint16_t fine_delay_target(std::uint16_t us);

// The stopwatch's arithmetic on the two readings of a measurement.
float stopwatch_seconds(std::uint32_t tick_difference, std::uint16_t start_count,
                        std::uint16_t stop_count);

}  // namespace varnix
