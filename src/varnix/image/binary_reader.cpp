#include <optional>

#include "platform/platform.h"
#include "varnix/image/image.h"
#include "varnix/image/input_reading.h"
#include "varnix/settings/verbose_print.h"

namespace varnix {

namespace {

constexpr std::uint16_t binary_chunk_size = 1000;
// One byte for each address, FFFFh's included although it has no place.
constexpr std::uint32_t binary_size_limit = 0x10000;

constexpr std::int32_t read_failed = -1;

// Copies the file's bytes from `address` on and returns how many there were,
// or read_failed: half a file must not go into FLASH as if it were the whole.
std::int32_t copy_file(platform::FileHandle file, std::uint8_t* chunk, std::uint16_t address) {
  std::int32_t total = 0;
  for (;;) {
    const std::int32_t n = platform::file_read(file, chunk, binary_chunk_size);
    if (n < 0) return read_failed;
    if (n == 0) return total;
    for (std::int32_t k = 0; k < n; ++k)
      image_store(static_cast<std::uint16_t>(address + k), chunk[k]);
    address = static_cast<std::uint16_t>(address + n);
    total += n;
  }
}

// The bytes that went on from 0000h after the running address passed FFFFh.
std::uint32_t wrapped_bytes(std::uint16_t address, std::int32_t total) {
  const std::uint32_t end = std::uint32_t{address} + static_cast<std::uint32_t>(total);
  return end > 0x10000 ? end - 0x10000 : 0;
}

}  // namespace

std::int16_t image_load_binary(const char* name, std::uint16_t address) {
  verbose_print("Подготовка бинарного файла %s (%x) ... ", name, address);
  const std::uint32_t hole_before = memory_image.hole_bytes;
  const std::optional<std::int32_t> total =
      image_read_input(name, platform::FileMode::Binary, binary_size_limit, binary_chunk_size,
                       [address](platform::FileHandle file, std::uint8_t* chunk) {
                         return copy_file(file, chunk, address);
                       });
  if (!total) return -1;
  if (*total == read_failed) {
    verbose_print("ошибка чтения\n");
    return -1;
  }
  const auto count = static_cast<std::uint16_t>(*total);
  memory_image.loaded_total += count;
  verbose_print("закончена (%u) \n", count);
  image_note_file(name, hole_before, wrapped_bytes(address, *total));
  return 0;
}

}  // namespace varnix
