#pragma once
// ROM bootstrap frames as the host sends them, for the suites on both sides
// of the wire (the board's and the host's): type, payload, XOR check byte.

#include <cstdint>
#include <vector>

namespace rom_frames {

using Bytes = std::vector<std::uint8_t>;

inline Bytes frame(std::uint8_t type, const Bytes& payload) {
  Bytes bytes{type};
  std::uint8_t check = type;
  for (std::uint8_t byte : payload) {
    bytes.push_back(byte);
    check ^= byte;
  }
  bytes.push_back(check);
  return bytes;
}

// The load and start headers for a secondary loader at F400h.
inline const Bytes load_header_f400{0x00, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x48, 0xBC};
inline const Bytes start_header_f400{0x00, 0x01, 0xF4, 0x00, 0x00, 0x00, 0x00, 0xF5};

}  // namespace rom_frames
