#pragma once
// CRC-32 as in zlib and Ethernet, for the record's sum of the bytes written.

#include <cstddef>
#include <cstdint>

namespace varnix {

// CRC-32 (reflected 04C11DB7h), continuing from `crc`.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace varnix
