#pragma once
// FLASH programming: the image is cut into blocks of bytes other than FFh,
// each sector is erased before its first block, every block is sent with its
// address, length and data and checked by its two answers, and the image can
// be saved to the dump file afterwards.

#include <cstdint>
#include <optional>

#include "varnix/target/target.h"

namespace varnix {

// A block: image addresses start .. end - 1.
struct ImageBlock {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t length() const { return end - start; }
};

// A block may reach up to 8 bytes past this, ending with a short FFh run.
constexpr std::uint32_t block_length_limit = 199;
constexpr std::uint32_t block_length_max = 207;
// A run of this many FFh bytes ends a block; shorter runs are sent.
constexpr std::uint32_t block_gap_min = 10;
// No block starts here: the last image byte goes out only inside a block.
constexpr std::uint32_t block_search_end = 0xFFFE;
constexpr std::uint32_t address_space_end = 0xFFFF;

constexpr std::uint16_t data_byte_delay_us = 500;
constexpr int sum_answer_tries = 3;
constexpr std::uint8_t write_length_unset = 0xFF;  // no block is that long

// The next block from `from` on, or none when only FFh is left.
std::optional<ImageBlock> image_next_block(const std::uint8_t* image, std::uint32_t from);
// The next stretch of blocks that follow one another without a gap, from
// `from` on: the bytes the write sends there, read back as one.
std::optional<ImageBlock> image_next_stretch(const std::uint8_t* image, std::uint32_t from);

// 0 written, -1 failed or aborted; `failure`, when given, says what failed.
std::int16_t flash_write_image(WriteFailure* failure = nullptr);
// flash_program is declared in target.h.

}  // namespace varnix
