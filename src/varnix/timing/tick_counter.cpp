// The tick counter behind every time-out, and its hook on vector 1Ch.

#include "platform/platform.h"
#include "varnix/timing/timing.h"
#include "varnix/timing/timing_records.h"

namespace varnix {

std::atomic<std::int32_t> tick_countdown{0};

namespace {
platform::InterruptHandler saved_tick_vector = nullptr;
}  // namespace

void tick_handler() {
  // One load and one store: the main flow never writes the counter once the
  // hook is in, so nothing can change it between the two.
  const std::int32_t count = tick_countdown.load(std::memory_order_relaxed);
  tick_countdown.store(count != 0 ? count - 1 : tick_reload, std::memory_order_relaxed);
}

std::uint16_t timer_hook_install() {
  tick_countdown.store(tick_reload, std::memory_order_relaxed);
  saved_tick_vector = platform::vector_get(tick_vector);
  platform::interrupts_off();
  platform::vector_set(tick_vector, tick_handler);
  platform::interrupts_on();
  return fine_delay_calibrate();
}

void timer_hook_remove() {
  platform::interrupts_off();
  platform::vector_set(tick_vector, saved_tick_vector);
  platform::interrupts_on();
}

void tick_counter_reset() {
  tick_countdown.store(0, std::memory_order_relaxed);
  saved_tick_vector = nullptr;
}

void timing_records_reset() {
  tick_counter_reset();
  fine_delay_reset();
  stopwatch_reset();
}

}  // namespace varnix
