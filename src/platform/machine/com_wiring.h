#pragma once
// Where the PC's four serial ports sit on the bus: base address and 8259 line.

#include <array>
#include <cstdint>

namespace varnix::platform {

struct ComWiring {
  std::uint16_t base;
  int irq_line;
};

constexpr std::array<ComWiring, 4> com_wiring{{
    {0x3F8, 4},  // COM1
    {0x2F8, 3},  // COM2
    {0x3E8, 4},  // COM3
    {0x2E8, 3},  // COM4
}};

constexpr std::uint16_t uart_register_count = 8;  // base + 0 .. base + 7

}  // namespace varnix::platform
