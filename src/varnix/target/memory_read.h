#pragma once
// The read-back: the target's memory in 128-byte blocks from 0000h upward
// (or a range of it) into a file in the format its name or the host chose.

#include <cstdint>

namespace varnix {

constexpr std::uint32_t read_first_address = 0x0000;
constexpr std::uint32_t read_block_bytes = 128;
// A full pass stores every address 0000h..FFFFh: its last block, at FF80h,
// reaches FFFFh. Its bar counts to FFFFh less the first address, and so
// does a range's to its last address less its first.
constexpr std::uint32_t read_buffer_bytes = 0x10000;
// Ticks a block may take to arrive before it is asked for again.
constexpr std::int32_t read_block_wait_ticks = 20;
constexpr std::uint16_t read_block_pause_ms = 5;
// New starts of one block after which the read fails when no key can end the
// wait (a script's run, a lost device): the target is not answering.
constexpr int read_restarts_unattended = 5;
// A block followed by more than it asked for is read again, this many
// times in a row at most: a line that keeps adding bytes is not usable.
constexpr int read_slips_max = 5;

// A stretch of the address space: `length` bytes from `start`, ending at
// 10000h at the latest.
struct ReadRange {
  std::uint32_t start = read_first_address;
  std::uint32_t length = read_buffer_bytes;
  std::uint32_t end() const { return start + length; }
};
// The stretch the read-back reads: the whole space unless the host chose one.
ReadRange read_range_chosen();

// Discards what was received and what is still to be sent.
void read_discard_line();
// Waits until `count` bytes are in the receive ring; false when they did
// not come within 20 ticks.
bool read_bytes_arrived(std::uint32_t count);
// 1 when ESC was pressed; empties the keyboard buffer after it.
std::int16_t escape_pressed();
// memory_read_to_file is declared in target.h.

}  // namespace varnix
