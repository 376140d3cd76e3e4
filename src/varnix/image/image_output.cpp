/*
 * Writes a stretch of memory to a file, either as the bytes stand or as Intel HEX text. A caller
 * picks a row of the formats table, by name or by file ending, and calls the writer in it. The HEX
 * writer cuts the stretch into records and hands them to HexLines, which turns them into text and
 * passes it to the file in pieces. A failed write ends the work and comes back as false.
 */
#include "varnix/image/image_output.h"

#include <algorithm>

namespace varnix {

namespace {

constexpr std::uint8_t erased_byte = 0xFF;
constexpr std::uint8_t hex_data_record = 0x00;
constexpr std::uint8_t hex_end_record = 0x01;
// Lines are gathered and written in pieces of about this size.
constexpr std::size_t hex_write_piece = 4096;
constexpr std::string_view hex_line_end = "\r\n";

bool write_raw(platform::OutputFile& file, const OutputStretch& stretch, const OutputStyle&) {
  return file.write(stretch.bytes, stretch.length);
}

// Text waits in text_ until a piece is full, and nothing writes the rest on destruction, so the
// user must finish with flush().
class HexLines {
 public:
  explicit HexLines(platform::OutputFile& file) : file_(file) {}

  bool record(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
              std::uint32_t count) {
    text_ += ':';
    sum_ = 0;
    add_byte(static_cast<std::uint8_t>(count));
    add_byte(static_cast<std::uint8_t>(address >> 8));
    add_byte(static_cast<std::uint8_t>(address & 0xFF));
    add_byte(type);
    for (std::uint32_t i = 0; i < count; ++i) add_byte(data[i]);
    // The checksum makes all bytes of the record add up to 0 modulo 256: one data byte 41h at
    // 0100h gives 01+01+00+00+41 = 43h, so BDh is written.
    add_byte(static_cast<std::uint8_t>(-sum_));
    text_ += hex_line_end;
    // A line with 16 data bytes has 45 characters, so with full lines the 92nd (4140 characters)
    // brings on the first write.
    return text_.size() < hex_write_piece || flush();
  }

  bool flush() {
    const bool written = file_.write(reinterpret_cast<const std::uint8_t*>(text_.data()),
                                     static_cast<std::uint32_t>(text_.size()));
    text_.clear();
    return written;
  }

 private:
  void add_byte(std::uint8_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text_ += digits[value >> 4];
    text_ += digits[value & 0x0F];
    sum_ = static_cast<std::uint8_t>(sum_ + value);
  }

  platform::OutputFile& file_;
  std::string text_;
  std::uint8_t sum_ = 0;
};

// Records on a grid of 16 bytes from the stretch's first address; skipping
// FFh leaves out the FFh bytes at either end of a record, and a record of
// FFh only.
bool write_hex(platform::OutputFile& file, const OutputStretch& stretch, const OutputStyle& style) {
  HexLines lines(file);
  for (std::uint32_t at = 0; at < stretch.length; at += hex_record_bytes) {
    std::uint32_t first = at;
    std::uint32_t end = std::min(at + hex_record_bytes, stretch.length);
    // Only the ends are trimmed: a record of FF FF 12 FF 34 FF shrinks to three bytes starting two
    // addresses later, with the inner FFh kept.
    if (style.skip_erased) {
      while (first < end && stretch.bytes[first] == erased_byte) ++first;
      while (end > first && stretch.bytes[end - 1] == erased_byte) --end;
      if (first == end) continue;
    }
    const auto address = static_cast<std::uint16_t>(stretch.address + first);
    if (!lines.record(hex_data_record, address, stretch.bytes + first, end - first)) return false;
  }
  return lines.record(hex_end_record, 0, nullptr, 0) && lines.flush();
}

// output_format_raw() takes the first row, so bin must stay there.
constexpr OutputFormat formats[] = {
    {"bin", {}, false, write_raw},
    {"hex", {".hex", ".ihx"}, true, write_hex},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_any_case(std::string_view name, std::string_view suffix) {
  // Unused suffix slots are empty and would otherwise match every name, giving each file to the
  // bin row.
  if (suffix.empty() || name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

const OutputFormat& output_format_raw() { return formats[0]; }

const OutputFormat* output_format_named(std::string_view name) {
  for (const OutputFormat& format : formats)
    if (format.name == name) return &format;
  return nullptr;
}

const OutputFormat& output_format_for(std::string_view file_name, std::string_view forced) {
  if (const OutputFormat* named = output_format_named(forced)) return *named;
  for (const OutputFormat& format : formats) {
    for (std::string_view suffix : format.suffixes)
      if (ends_with_any_case(file_name, suffix)) return format;
  }
  return output_format_raw();
}

std::string output_format_names() {
  std::string names;
  for (const OutputFormat& format : formats) {
    if (!names.empty()) names += '|';
    names += format.name;
  }
  return names;
}

}  // namespace varnix
