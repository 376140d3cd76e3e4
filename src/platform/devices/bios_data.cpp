/*
 * Keeps the whole area in one byte array and builds words and double words from it, low byte
 * first. The ring pointers, the tick count and the port table live only in those bytes, so a plain
 * set_word on their offsets changes what the key and timer methods do next. Keys enter at the tail
 * and leave at the head, and equal pointers mean an empty ring.
 */
#include "platform/devices/bios_data.h"

#include "platform/types/bios_layout.h"

namespace varnix::platform {

// Head and tail must start inside the ring: left at zero, they would make key_put store keys over
// the start of the area.
BiosDataArea::BiosDataArea() {
  set_word(bios::keyboard_head, bios_area::keyboard_ring_start);
  set_word(bios::keyboard_tail, bios_area::keyboard_ring_start);
  set_word(bios_area::keyboard_start_ptr, bios_area::keyboard_ring_start);
  set_word(bios_area::keyboard_end_ptr, bios_area::keyboard_ring_end);
}

std::uint8_t BiosDataArea::byte(std::uint16_t offset) const {
  return offset < bytes_.size() ? bytes_[offset] : 0;
}

std::uint16_t BiosDataArea::word(std::uint16_t offset) const {
  return static_cast<std::uint16_t>(byte(offset) | byte(offset + 1) << 8);
}

std::uint32_t BiosDataArea::dword(std::uint16_t offset) const {
  return word(offset) | static_cast<std::uint32_t>(word(offset + 2)) << 16;
}

void BiosDataArea::set_word(std::uint16_t offset, std::uint16_t value) {
  // A word needs both bytes inside the area, so offset 255 is dropped whole; 254 is the last that
  // is stored.
  if (offset + 1u >= bytes_.size()) return;
  bytes_[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void BiosDataArea::set_dword(std::uint16_t offset, std::uint32_t value) {
  set_word(offset, static_cast<std::uint16_t>(value & 0xFFFF));
  set_word(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void BiosDataArea::set_serial_base(int index, std::uint16_t base) {
  set_word(static_cast<std::uint16_t>(bios::serial_port_table + 2 * index), base);
  int fitted = 0;
  // Recounted from the table after the store, so a base of 0 takes a port out again. Two nonzero
  // bases give 2 << 9 = 0400h.
  for (int i = 0; i < 4; ++i)
    fitted += word(static_cast<std::uint16_t>(bios::serial_port_table + 2 * i)) != 0;
  const auto equipment = static_cast<std::uint16_t>(word(bios_area::equipment) & ~0x0E00u);
  set_word(bios_area::equipment, static_cast<std::uint16_t>(equipment | fitted << 9));
}

std::uint16_t BiosDataArea::next_slot(std::uint16_t slot) {
  slot = static_cast<std::uint16_t>(slot + 2);
  return slot == bios_area::keyboard_ring_end ? bios_area::keyboard_ring_start : slot;
}

bool BiosDataArea::key_put(std::uint16_t key) {
  std::uint16_t tail = word(bios::keyboard_tail);
  std::uint16_t next = next_slot(tail);
  // With the tail at 003Ch, next wraps to 001Eh; if the head is there, nothing is stored, since
  // advancing would make the full ring look empty.
  if (next == word(bios::keyboard_head)) return false;
  set_word(tail, key);
  set_word(bios::keyboard_tail, next);
  return true;
}

std::optional<std::uint16_t> BiosDataArea::key_take() {
  std::uint16_t head = word(bios::keyboard_head);
  if (head == word(bios::keyboard_tail)) return std::nullopt;
  std::uint16_t key = word(head);
  set_word(bios::keyboard_head, next_slot(head));
  return key;
}

bool BiosDataArea::key_ring_empty() const {
  return word(bios::keyboard_head) == word(bios::keyboard_tail);
}

bool BiosDataArea::key_ring_holds(std::uint8_t code) const {
  for (std::uint16_t slot = word(bios::keyboard_head); slot != word(bios::keyboard_tail);
       slot = next_slot(slot)) {
    if ((word(slot) & 0xFF) == code) return true;
  }
  return false;
}

bool BiosDataArea::key_ring_full() const {
  return next_slot(word(bios::keyboard_tail)) == word(bios::keyboard_head);
}

void BiosDataArea::tick() {
  std::uint32_t ticks = dword(bios::tick_count) + 1;
  // The count runs up to 1800AFh; the tick after that gives 0 and sets the flag, which stays set
  // here.
  if (ticks >= bios_area::ticks_per_day) {
    ticks = 0;
    bytes_[bios_area::midnight_flag] = 1;
  }
  set_dword(bios::tick_count, ticks);
}

}  // namespace varnix::platform
