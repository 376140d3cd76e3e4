#pragma once
// The BIOS data area at segment 0040h: the serial-port table, the keyboard
// ring and the timer tick count, laid out as on the PC.

#include <array>
#include <cstdint>
#include <optional>

namespace varnix::platform {

namespace bios_area {
constexpr std::uint16_t size = 256;
constexpr std::uint16_t equipment = 0x0010;            // bits 9..11: serial ports fitted
constexpr std::uint16_t keyboard_ring_start = 0x001E;  // 16 words up to 003Dh
constexpr std::uint16_t keyboard_ring_end = 0x003E;
constexpr std::uint16_t midnight_flag = 0x0070;
constexpr std::uint16_t keyboard_start_ptr = 0x0080;
constexpr std::uint16_t keyboard_end_ptr = 0x0082;
constexpr std::uint32_t ticks_per_day = 0x1800B0;
}  // namespace bios_area

class BiosDataArea {
 public:
  BiosDataArea();

  // Bytes outside the 256 of the area read as 0.
  std::uint8_t byte(std::uint16_t offset) const;
  std::uint16_t word(std::uint16_t offset) const;
  std::uint32_t dword(std::uint16_t offset) const;
  void set_word(std::uint16_t offset, std::uint16_t value);
  void set_dword(std::uint16_t offset, std::uint32_t value);

  void set_serial_base(int index, std::uint16_t base);

  // The ring keeps one slot free, so it holds 15 keys; a key into a full
  // ring is dropped (false), as the BIOS does.
  bool key_put(std::uint16_t key);
  std::optional<std::uint16_t> key_take();
  bool key_ring_empty() const;
  bool key_ring_full() const;
  // A key of that code (the low byte) waits in the ring.
  bool key_ring_holds(std::uint8_t code) const;

  // What the timer interrupt does to the tick count, midnight included.
  void tick();

 private:
  static std::uint16_t next_slot(std::uint16_t slot);
  std::array<std::uint8_t, bios_area::size> bytes_{};
};

}  // namespace varnix::platform
