#pragma once
// The read-back: the target's memory in 128-byte blocks from 0000h upward
// into a file whose offsets are the target addresses.

#include <cstdint>

namespace varnix {

constexpr std::uint32_t read_first_address = 0x0000;
// The last block starts below this one: the one at FF80h reaches FFFFh.
constexpr std::uint32_t read_end_address = 0xFFF0;
constexpr std::uint32_t read_block_bytes = 128;
// A full pass stores every address 0000h..FFFFh.
constexpr std::uint32_t read_buffer_bytes = 0x10000;
constexpr std::int32_t read_progress_total = 0xFFFF - read_first_address;
// Ticks a block may take to arrive before it is asked for again.
constexpr std::int32_t read_block_wait_ticks = 20;
constexpr std::uint16_t read_block_pause_ms = 5;
// New starts of one block after which the read fails when no key can end the
// wait (a script's run, a lost device): the target is not answering.
constexpr int read_restarts_unattended = 5;
// A block followed by more than it asked for is read again, this many
// times in a row at most: a line that keeps adding bytes is not usable.
constexpr int read_slips_max = 5;

// Discards what was received and what is still to be sent.
void read_discard_line();
// Waits until `count` bytes are in the receive ring; false when they did
// not come within 20 ticks.
bool read_bytes_arrived(std::uint32_t count);
// 1 when ESC was pressed; empties the keyboard buffer after it.
std::int16_t escape_pressed();
// memory_read_to_file is declared in target.h.

}  // namespace varnix
