#pragma once
// The secondary loader's command set: one-byte codes with their operands, and
// the exact byte sequences and pauses of every use of them.

#include <cstdint>

namespace varnix {

enum class LoaderCommand : std::uint8_t {
  set_address = 0x02,   // address high byte, low byte
  set_length = 0x03,    // one byte
  read_memory = 0x04,   // answers `length` bytes from the current address
  erase_sector = 0x07,  // answers erase status bytes
  erase_all = 0x08,     // answers erase status bytes
  write_block = 0x09,   // `length` data bytes; answers the length, then the sum
  set_page = 0x0A,      // one byte; answers one byte
};

// Erase status answers.
constexpr std::int16_t erase_done = 0xFF;
constexpr std::int16_t erase_failed = 0x00;

// Sectors are the four 16 KiB quarters of the address space.
constexpr unsigned sector_shift = 14;
constexpr unsigned sector_count = 4;
constexpr unsigned sector_of(std::uint16_t address) { return address >> sector_shift; }
static_assert(sector_of(0xFFFF) == sector_count - 1);

constexpr std::uint8_t read_block_length = 0x80;

// Pauses after the commands, in milliseconds.
constexpr std::uint16_t write_command_pause_ms = 2;
constexpr std::uint16_t command_pause_ms = 5;

// Whole-FLASH erase up to its first status answer: discard, 08h.
void loader_request_erase_all();
// Sector erase for `address` up to its first status answer:
// discard, 02h hi lo, 5 ms, 07h.
void loader_request_erase_sector(std::uint16_t address);
// The parts of a block write ahead of its data bytes, each followed by 2 ms.
void loader_write_set_address(std::uint16_t address);
void loader_write_set_length(std::uint8_t length);
void loader_write_start();
// A read of one 128-byte block: 03h 80h, 5 ms, 02h hi lo, 5 ms, 04h.
void loader_request_block_read(std::uint16_t address);
// The same read sequence for `length` bytes (the check after a write).
void loader_request_read(std::uint16_t address, std::uint8_t length);

}  // namespace varnix
