#pragma once
// Small helpers shared by the target suites: byte strings of the loader
// protocol, screen reading and a FLASH pattern.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "tests/support/sim_pc.h"

namespace varnix::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// Bytes that are never FFh, so that a stretch of them forms blocks only by length.
inline Bytes pattern(std::size_t n, unsigned seed = 1) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 255);
  return bytes;
}

inline std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
inline std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

inline std::string glyphs(std::uint8_t code, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += platform::cp866_glyph(code);
  return text;
}
inline std::string square() { return platform::cp866_glyph(0xFE); }
inline std::string diamond() { return platform::cp866_glyph(0x04); }

inline std::size_t code_points(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The screen row that holds `marker`, with the rows it wrapped into joined on.
inline std::string logical_line(const SimPc& pc, std::string_view marker) {
  const int first = pc.find_row(marker);
  if (first == 0) return {};
  std::string line = pc.row(first);
  const auto width = static_cast<std::size_t>(80);
  for (int r = first; code_points(pc.row(r)) == width; ++r) line += pc.row(r + 1);
  return line.substr(line.find(marker));
}

// Cells of a row from `column` on, as UTF-8.
inline std::string cells(SimPc& pc, int column, int row, int count) {
  std::string cp866;
  for (int c = column; c < column + count; ++c)
    cp866 += static_cast<char>(pc.machine().screen_char(c, row));
  return platform::cp866_to_utf8(cp866);
}

// Machine time of one BIOS tick.
constexpr platform::Nanos tick_ns = 65536LL * 1'000'000'000LL / 1193182LL;
constexpr platform::Nanos ms_ns = 1'000'000;

}  // namespace varnix::testing
