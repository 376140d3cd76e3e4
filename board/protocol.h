#pragma once
// The board's side of the wire protocol: the ROM bootstrap loader's probe,
// frames and answers, and the secondary loader's command codes and status
// bytes, with the timing of the board's own work.

#include <cstddef>
#include <cstdint>

#include "platform/line/line_backend.h"

namespace board::protocol {

using varnix::platform::Nanos;

constexpr Nanos ms = 1'000'000;

// ---- ROM bootstrap loader
constexpr std::uint8_t probe = 0x00;
constexpr std::uint8_t frame_accepted = 0x55;  // also the answer to the probe
constexpr std::uint8_t frame_refused = 0xFE;   // a good frame the ROM cannot use
constexpr std::uint8_t frame_bad_check = 0xFF;

enum class FrameType : std::uint8_t { Header = 0x00, Data = 0x01, Remainder = 0x02 };
constexpr std::size_t header_payload = 6;
constexpr std::size_t block_payload = 70;

enum class HeaderMode : std::uint8_t { Load = 0x00, Start = 0x01 };
// Byte 5 of a load header: one data frame's length on the wire (70 + 2).
constexpr std::uint8_t load_frame_length = 0x48;

// A frame whose bytes stop coming for this long is dropped; a lone 00h that
// waited this long was a probe. Frame bytes come back to back, but a host on
// a loaded machine or behind a USB adapter can stall for tens of
// milliseconds, so the gap is generous; it still answers a probe well inside
// the host's half-second receive wait.
constexpr Nanos frame_gap_min = 100 * ms;
constexpr int frame_gap_characters = 4;

// ---- secondary loader
enum class LoaderCommand : std::uint8_t {
  set_address = 0x02,
  set_length = 0x03,
  read_memory = 0x04,
  erase_sector = 0x07,
  erase_all = 0x08,
  write_block = 0x09,
  set_page = 0x0A,
};

constexpr std::uint8_t erase_busy = 0x01;
constexpr std::uint8_t erase_done = 0xFF;
constexpr std::uint8_t erase_failed = 0x00;
constexpr Nanos erase_status_interval = 25 * ms;
constexpr Nanos sector_erase_time = 40 * ms;
constexpr Nanos chip_erase_time = 500 * ms;

constexpr std::uint8_t erased = 0xFF;  // what an erased FLASH cell reads
constexpr std::size_t sector_size = 0x4000;
constexpr int sector_shift = 14;
static_assert(std::size_t{1} << sector_shift == sector_size);

// What a noisy line leaves in the receiver.
constexpr std::uint8_t noise_byte = 0xE7;

}  // namespace board::protocol
