#pragma once
// A fresh virtual PC over a temporary directory, with the image records reset.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/temp_directory.h"
#include "varnix/image/image.h"
#include "varnix/settings/settings.h"

namespace varnix::test {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path make_temp_dir() {
  return varnix::testing::make_temp_directory("varnix-image");
}

// Byte k of a test file: varies with k and with k's 64 KiB round, so that a
// wrapped overwrite is told apart from the first pass.
inline Bytes pattern_bytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k)
    bytes[k] = static_cast<std::uint8_t>(k * 7 + k / 65536 * 13 + 1);
  return bytes;
}

// The image a file of `content` gives at `address`: 16-bit wrap, FFFFh dropped.
inline void place(Bytes& image, const Bytes& content, std::uint16_t address) {
  for (std::size_t k = 0; k < content.size(); ++k) {
    const auto at = static_cast<std::uint16_t>(address + k);
    if (at != image_hole_address) image[at] = content[k];
  }
}

inline Bytes erased_image() { return Bytes(image_size, 0xFF); }

class ImageTest : public ::testing::Test {
 protected:
  ImageTest()
      : dir_(make_temp_dir()),
        machine_(
            platform::MachineConfig{.screen_columns = 132, .screen_rows = 50, .directory = dir_}),
        binding_(machine_) {
    common_records_reset();
    image_records_reset();
  }
  ~ImageTest() override {
    image_records_reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path path(std::string_view name) const { return dir_ / name; }

  void write_file(std::string_view name, std::string_view content) const {
    std::ofstream(path(name), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void write_file(std::string_view name, const Bytes& content) const {
    write_file(name,
               std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

  // The image as it stands; empty when it was never allocated.
  Bytes image() const {
    if (memory_image.bytes == nullptr) return {};
    return Bytes(memory_image.bytes, memory_image.bytes + image_size);
  }

  std::string screen() const { return machine_.screen_text(); }

  std::filesystem::path dir_;
  platform::Machine machine_;
  platform::MachineBinding binding_;
};

}  // namespace varnix::test
