/*
 * Computes the checksum bit by bit, without a table.
 */
#include "programs/varnix/crc32.h"

namespace varnix {

namespace {

constexpr std::uint32_t crc_polynomial = 0xEDB88320;  // 04C11DB7h reflected

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  // Undoes the final inversion of the previous call, so that a sum can continue across blocks; the
  // first call passes 0.
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // The mask is all ones when the low bit is 1, otherwise zero.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc_polynomial & (0U - (crc & 1U)));
  }
  return ~crc;
}

}  // namespace varnix
