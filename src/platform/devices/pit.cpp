#include "platform/devices/pit.h"

namespace varnix::platform {

void Pit8253::write_command(std::uint8_t value, Nanos now) {
  // Mode and reload commands are ignored: the counter keeps the BIOS setup.
  if (value != pit::latch_counter0) return;
  latched_ = pit_counter_value(pit_counts_at(now));
  high_byte_next_ = false;
}

std::uint8_t Pit8253::read_counter0(Nanos now) {
  std::uint16_t value = latched_ ? *latched_ : pit_counter_value(pit_counts_at(now));
  std::uint8_t byte = high_byte_next_ ? static_cast<std::uint8_t>(value >> 8)
                                      : static_cast<std::uint8_t>(value & 0xFF);
  if (high_byte_next_) latched_.reset();  // the latch holds until both bytes are read
  high_byte_next_ = !high_byte_next_;
  return byte;
}

}  // namespace varnix::platform
