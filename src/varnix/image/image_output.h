#pragma once
// The files VARNIX writes from memory (the read-back, the dump): a stretch of
// the target's address space in one of the formats of the table, through an
// output file of the platform. Each format is one writer and one row.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace varnix {

// `length` bytes from `bytes`, the first of them the target's byte at
// `address`; the stretch ends at 10000h at the latest.
struct OutputStretch {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
};

struct OutputStyle {
  bool skip_erased = false;  // runs of FFh left out where the format can leave them out
};

// false when a write of the file failed.
using OutputWriter = bool (*)(platform::OutputFile& file, const OutputStretch& stretch,
                              const OutputStyle& style);

struct OutputFormat {
  std::string_view name;  // as --read-format takes it
  // File names that end in one of these (any case) get this format.
  std::array<std::string_view, 2> suffixes;
  // A file that holds only part of a stretch would look like a whole one
  // (it has its own end): such a file is written only for a whole stretch.
  bool cut_looks_whole = false;
  OutputWriter write = nullptr;
};

// Raw bytes, file offset 0 = the stretch's first address.
const OutputFormat& output_format_raw();
// The row of that name; nullptr when the table has none.
const OutputFormat* output_format_named(std::string_view name);
// The row `forced` names when it names one, else the one the file name's
// ending asks for, else raw.
const OutputFormat& output_format_for(std::string_view file_name, std::string_view forced = {});
// The table's names joined with "|", for the host's words.
std::string output_format_names();

// Intel HEX: data records of 16 bytes at the stretch's own addresses, then
// the end record; lines end in CR LF.
constexpr std::uint32_t hex_record_bytes = 16;

}  // namespace varnix
