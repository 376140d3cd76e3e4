#pragma once
// Where the BIOS data area (segment 0040h) keeps what VARNIX reads.

#include <cstdint>

namespace varnix::platform {

namespace bios {
constexpr std::uint16_t serial_port_table = 0x0000;  // 4 words: COM1..COM4 base, 0 = none
constexpr std::uint16_t keyboard_head = 0x001A;
constexpr std::uint16_t keyboard_tail = 0x001C;
constexpr std::uint16_t tick_count = 0x006C;  // 32-bit ticks since midnight
constexpr std::uint8_t user_tick_vector =
    0x1C;  // INT 1Ch, called by the timer interrupt every tick
}  // namespace bios

}  // namespace varnix::platform
