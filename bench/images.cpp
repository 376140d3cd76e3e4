/*
 * Makes firmware-like images from pseudo-random bytes and writes them out as Intel HEX text. fill
 * puts bytes into an image and notes the stretch it covered; hex_text later walks those stretches,
 * so the untouched FFh bytes between them get no records.
 */
#include "bench/images.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace varnix::bench {

namespace {

constexpr std::uint32_t record_bytes = 32;
constexpr std::uint32_t kib = 1024;
// A fixed seed gives the same images on every run, so results can be compared.
constexpr unsigned image_seed = 1983;

void fill(BenchImage& image, Stretch stretch, bool allow_erased, std::mt19937& random) {
  // Stopping at FEh keeps the erased value FFh out of the data.
  std::uniform_int_distribution<int> byte(0, allow_erased ? 0xFF : 0xFE);
  for (std::uint32_t at = stretch.start; at < stretch.end; ++at) {
    image.bytes[at] = static_cast<std::uint8_t>(byte(random));
  }
  image.stretches.push_back(stretch);
}

void append_record(std::string& text, std::uint32_t address, const std::uint8_t* data,
                   std::uint32_t count) {
  char field[16];
  // The record type is 00 and adds nothing to the sum.
  unsigned sum = count + (address >> 8) + (address & 0xFF);
  std::snprintf(field, sizeof field, ":%02X%04X00", count, address);
  text += field;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    text += field;
    sum += data[i];
  }
  // The checksum brings the sum of all the record's bytes to 0 modulo 256. One byte 20h at address
  // 0010h sums to 31h and gives CFh, so the line is :0100100020CF. The outer mask turns 100h into
  // 00.
  std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  text += field;
}

void append_records(std::string& text, const BenchImage& image) {
  for (const Stretch& stretch : image.stretches) {
    for (std::uint32_t at = stretch.start; at < stretch.end; at += record_bytes) {
      // The last record of a stretch may be shorter: 70 bytes make records of 32, 32 and 6.
      append_record(text, at, image.bytes.data() + at, std::min(record_bytes, stretch.end - at));
    }
  }
}

}  // namespace

std::uint32_t BenchImage::loaded() const {
  std::uint32_t total = 0;
  // Ends are exclusive, so the sparse image's 6, 3 and 5 KiB add up to 14336 bytes.
  for (const Stretch& stretch : stretches) total += stretch.end - stretch.start;
  return total;
}

BenchImage full_image() {
  BenchImage image;
  std::mt19937 random(image_seed);
  fill(image, {0, image_size}, false, random);
  return image;
}

BenchImage sector_image() {
  BenchImage image;
  std::mt19937 random(image_seed);
  fill(image, {0, 16 * kib}, false, random);
  return image;
}

BenchImage sparse_image() {
  BenchImage image;
  std::mt19937 random(image_seed);
  // Vectors and code low, a table in the middle, a boot block high.
  for (const Stretch stretch : {Stretch{0x0000, 6 * kib}, Stretch{0x8000, 0x8000 + 3 * kib},
                                Stretch{0xC000, 0xC000 + 5 * kib}}) {
    fill(image, stretch, true, random);
  }
  return image;
}

std::string hex_text(const BenchImage& image) { return hex_text(image, 1); }

std::string hex_text(const BenchImage& image, int copies) {
  std::string text;
  for (int i = 0; i < copies; ++i) append_records(text, image);
  // Written once after all the copies, because the end record closes the file.
  text += ":00000001FF\r\n";
  return text;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing first brings out errors that buffering would still hide; a file that did not open
  // gives false too.
  return static_cast<bool>(out.flush());
}

}  // namespace varnix::bench
