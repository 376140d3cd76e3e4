#pragma once
// The value of one hexadecimal digit, for the HEX reader and the command line.

namespace varnix {

// 0..15, or -1 for a character that is no hexadecimal digit.
constexpr int hex_digit_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace varnix
