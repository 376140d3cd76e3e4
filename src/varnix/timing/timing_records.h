#pragma once
// The per-file parts of timing_records_reset.

namespace varnix {

void tick_counter_reset();
void fine_delay_reset();
void stopwatch_reset();

}  // namespace varnix
