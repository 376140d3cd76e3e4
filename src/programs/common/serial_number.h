#pragma once
// A board's serial number: which numbers a station hands out (start, end,
// step), how a number becomes the bytes that the firmware reads at its
// address (the format), and the text by which records and logs name it.
// Pure: no file, no clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

enum class SerialFormat { Le32, Be32, Le16, Be16, AsciiDec, AsciiHex, Mac };

// What becomes of a number whose board failed before anything was erased:
// kept out of use (the log tells it), or given to the next board.
enum class SerialOnFail { Skip, Reuse };

struct SerialSpec {
  std::uint16_t address = 0;  // where the bytes go in the image
  SerialFormat format = SerialFormat::Le32;
  int digits = 0;           // ascii-dec:N, ascii-hex:N
  std::string prefix;       // text before the digits (ASCII formats)
  std::uint64_t start = 0;  // the first number
  std::uint64_t end = 0;    // the last number that may be given
  std::uint64_t step = 1;
  SerialOnFail on_fail = SerialOnFail::Skip;
  bool overwrite = false;  // the bytes may replace data of the image

  bool operator==(const SerialSpec&) const = default;
};

// The largest number the format can hold.
std::uint64_t serial_format_limit(SerialFormat format, int digits);
// How many bytes one number takes in the image, prefix included.
std::size_t serial_length(const SerialSpec& spec);

// FORMAT of --serial and the profile: le32, be32, le16, be16, ascii-dec:N,
// ascii-hex:N, mac. false with the reason in `error`.
bool parse_serial_format(std::string_view text, SerialSpec& spec, std::string& error);
// A number of the range: decimal, 0x and hexadecimal, or (mac) twelve
// hexadecimal digits, with or without ':' between their pairs.
std::optional<std::uint64_t> parse_serial_value(std::string_view text, SerialFormat format);

// --serial=ADDR:FORMAT[:START[-END]]: the address in hexadecimal, START 0
// and END the format's limit when they are left out. Checked as
// serial_spec_check does.
bool parse_serial_option(std::string_view text, SerialSpec& spec, std::string& error);

// The numbering's address, format and range as --serial takes them
// ("F000:ascii-dec:8:1000-1999"): parse_serial_option reads it back.
std::string serial_option_text(const SerialSpec& spec);

// "" when the numbering can be used; otherwise why not: a range that holds no
// number or runs past what the format holds, a step of 0, a prefix on a
// binary format or with a byte outside printable ASCII, bytes past FEFFh+.
std::string serial_spec_check(const SerialSpec& spec);

// The number's bytes as they go into the image.
std::vector<std::uint8_t> serial_bytes(const SerialSpec& spec, std::uint64_t number);
// The number as records and logs show it: decimal for the binary formats,
// the text written for the ASCII ones, aa:bb:cc:dd:ee:ff for mac.
std::string serial_text(const SerialSpec& spec, std::uint64_t number);

// The number after `number`, or nullopt past the end of the range.
std::optional<std::uint64_t> serial_after(const SerialSpec& spec, std::uint64_t number);
// How many numbers from `next` on are left in the range.
std::uint64_t serial_left(const SerialSpec& spec, std::uint64_t next);

}  // namespace varnix
