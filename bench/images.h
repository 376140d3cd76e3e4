#pragma once
// The images the benchmarks program: what a user's firmware looks like to
// the block forming, written as the Intel HEX files VARNIX reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "varnix/image/image.h"

namespace varnix::bench {

struct Stretch {
  std::uint32_t start;
  std::uint32_t end;  // one past the last byte
};

struct BenchImage {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(image_size, 0xFF);
  std::vector<Stretch> stretches;  // what the HEX file holds records for
  std::uint32_t loaded() const;
};

// Every address 0000h..FFFEh loaded, with no FFh byte at all: the worst case.
BenchImage full_image();
// The first 16 KiB sector loaded, with no FFh byte: a small board's firmware.
BenchImage sector_image();
// A few stretches of a few KiB in three sectors, with the odd FFh byte inside
// them as compiled code has.
BenchImage sparse_image();

// Data records of up to 32 bytes over the stretches, then the end record.
std::string hex_text(const BenchImage& image);
// `copies` passes of the image's records, for the reader's throughput.
std::string hex_text(const BenchImage& image, int copies);
bool write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace varnix::bench
