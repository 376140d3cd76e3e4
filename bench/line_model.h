#pragma once
// The shortest time the wire protocol allows for a write or a read-back pass:
// an event model of the line with a host that costs nothing. Every byte takes
// its character time on the wire; every pause of the command sequences is
// kept; the board answers as soon as the byte that causes the answer is in,
// after its turnaround, with its own erase times. This is the figure a run's
// duration is held against.

#include <cstdint>
#include <span>

#include "board/protocol.h"
#include "platform/line/line_backend.h"

namespace varnix::bench {

using platform::Nanos;

constexpr Nanos nanos_per_us = 1'000;
constexpr Nanos nanos_per_ms = 1'000'000;

struct LineModel {
  Nanos character = 0;   // one character on the wire (start, data, parity, stop bits)
  Nanos turnaround = 0;  // before every byte the board sends
  bool one_wire = true;  // every byte sent comes back as an echo
  Nanos block_delay = 6 * nanos_per_ms;  // after each written block
  Nanos sector_erase = board::protocol::sector_erase_time;
};

// 8 data bits, no parity, 2 stop bits at `baud`, as the host programs the line.
LineModel line_at(int baud, Nanos turnaround = 0);

// The write of `image` (addresses 0000h..FFFEh, FFh where nothing is loaded)
// in sector mode, from the first block to the last block's second answer.
Nanos write_minimum(std::span<const std::uint8_t> image, const LineModel& line);

// One full read-back pass: 512 blocks of 128 bytes, 0000h..FFFFh.
Nanos read_minimum(const LineModel& line);

// The reads of a compare of the board with `image`: every stretch a write
// would write (its blocks that touch joined), in read commands of up to 128
// bytes.
Nanos compare_minimum(std::span<const std::uint8_t> image, const LineModel& line);

}  // namespace varnix::bench
