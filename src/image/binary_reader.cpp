#include <optional>

#include "common/verbose_print.h"
#include "image/image.h"
#include "platform/platform.h"

namespace varnix {

namespace {

constexpr std::uint16_t binary_chunk_size = 1000;

// Copies the file's bytes from `address` on and returns the running address,
// or nullopt when a read failed: half a file must not go into FLASH as if it
// were the whole.
std::optional<std::uint16_t> copy_file(platform::FileHandle file, std::uint8_t* chunk,
                                       std::uint16_t address) {
  for (;;) {
    const std::int32_t n = platform::file_read(file, chunk, binary_chunk_size);
    if (n < 0) return std::nullopt;
    if (n == 0) return address;
    for (std::int32_t k = 0; k < n; ++k)
      image_store(static_cast<std::uint16_t>(address + k), chunk[k]);
    address = static_cast<std::uint16_t>(address + n);
  }
}

}  // namespace

std::int16_t image_load_binary(const char* name, std::uint16_t address) {
  verbose_print("Подготовка бинарного файла %s (%x) ... ", name, address);
  platform::File file(
      platform::file_open(name, platform::FileAccess::ReadOnly, platform::FileMode::Binary));
  if (!file.is_open()) {
    verbose_print("Ошибка открытия\n");
    return -1;
  }
  if (memory_image.needs_allocation && image_allocate() == -1) return -1;
  platform::MemoryBlock chunk(binary_chunk_size);
  if (!chunk) {
    verbose_print("NO Memory! (%ld)", platform::memory_free_bytes());
    return -1;
  }
  const std::optional<std::uint16_t> end = copy_file(file.handle(), chunk.data(), address);
  file.close();
  if (!end) {
    verbose_print("ошибка чтения\n");
    return -1;
  }
  const auto count = static_cast<std::uint16_t>(*end - address);
  memory_image.loaded_total += count;
  verbose_print("закончена (%u) \n", count);
  return 0;
}

}  // namespace varnix
