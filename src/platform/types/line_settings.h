#pragma once
// The line format that the UART's LCR, DLL and DLM program, as the wire and
// the host device see it.

#include <cstdint>
#include <string>

#include "platform/types/time.h"

namespace varnix::platform {

constexpr std::uint32_t uart_clock_rate = 115200;  // 1.8432 MHz / 16

enum class Parity : char { None = 'N', Odd = 'O', Even = 'E', Mark = 'M', Space = 'S' };

// The line format as the UART's LCR, DLL and DLM program it.
struct LineSettings {
  std::uint16_t divisor = 0;  // 115200 / divisor bit/s; 0 before the divisor latch is written
  std::uint8_t data_bits = 8;
  Parity parity = Parity::None;
  std::uint8_t stop_bits = 1;

  // Bits per second; 0 when the divisor is 0.
  double baud() const { return divisor == 0 ? 0.0 : 115200.0 / divisor; }
  int bits_per_character() const {
    return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits;
  }
  // Time one character occupies on the wire (start, data, parity, stop bits).
  Nanos character_time() const {
    return divisor == 0
               ? 0
               : static_cast<Nanos>(bits_per_character()) * divisor * 1'000'000'000LL / 115200LL;
  }
  bool operator==(const LineSettings&) const = default;
};

// The whole bit/s that the host device is set to for a UART divisor: 115200
// divided by the divisor, rounded to the nearest bit/s (divisor 11 gives 10473).
// 0 for divisor 0.
constexpr std::uint32_t host_rate_for_divisor(std::uint16_t divisor) {
  return divisor == 0 ? 0 : (uart_clock_rate + divisor / 2u) / divisor;
}

// A device that answers a rate with one within 2% of it runs the line
// correctly; drivers round to what their clock can divide.
constexpr bool host_rate_close_enough(std::uint32_t asked, std::uint32_t got) {
  const double difference = static_cast<double>(got) - static_cast<double>(asked);
  return (difference < 0 ? -difference : difference) <= 0.02 * static_cast<double>(asked);
}

// "8N2": data bits, parity letter, stop bits.
inline std::string line_format_name(const LineSettings& s) {
  return std::to_string(s.data_bits) + static_cast<char>(s.parity) + std::to_string(s.stop_bits);
}

}  // namespace varnix::platform
