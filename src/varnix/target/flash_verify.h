#pragma once
// The check after a write: every stretch the write sent is read back through
// the loader's read command and compared with the image, with a progress bar
// as the read-back's. The write's own check is a sum of what the loader
// received; only this one sees what the FLASH holds.

#include <array>
#include <cstdint>

#include "varnix/target/loader_commands.h"

namespace varnix {

// Bytes read with one read command: the read-back's block.
constexpr std::uint32_t verify_chunk_bytes = 128;

// What the last check found: how far it came, and the first difference.
struct VerifyResult {
  bool ran = false;
  bool completed = false;     // every byte the write sent was read back and compared
  std::uint32_t checked = 0;  // bytes compared
  std::uint32_t differences = 0;
  std::uint16_t first_address = 0;  // of the first difference, when there is one
  std::uint8_t first_written = 0;
  std::uint8_t first_read = 0;
};
extern VerifyResult verify_result;

// 0 when the FLASH holds every written byte of `image`; -1 on the first
// mismatch (after all are counted), a read that failed, or ESC. Fills in
// verify_result.
std::int16_t flash_verify_image(const std::uint8_t* image);

// The same check of the image against a board that nothing was written to
// (--compare): the same bytes, the blocks that touch read as one stretch.
std::int16_t flash_compare_image(const std::uint8_t* image);

// The compare ahead of a write of only what differs: those reads, ending
// with the count of bytes read (a difference is no failure here).
struct SectorComparison {
  bool read_all = false;  // false: a read failed or ESC ended it, as said
  std::array<bool, sector_count> differs{};
};
SectorComparison flash_compare_sectors(const std::uint8_t* image);

}  // namespace varnix
