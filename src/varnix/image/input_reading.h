#pragma once
// The steps both readers take once their first line is printed: open the
// input file read-only, allocate the image for the first file of the run, get
// the read buffer, read, close.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "varnix/image/image.h"
#include "varnix/settings/verbose_print.h"

namespace varnix {

// A file longer than `limit` holds more than the target's address space can
// take: it fails before a byte of it is read, and before the image is made.
inline bool image_input_too_large(const char* name, platform::FileHandle file,
                                  std::uint32_t limit) {
  const std::uint32_t size = platform::file_size(file);
  if (size <= limit) return false;
  verbose_print("слишком большой файл\n");
  platform::host_report(std::string(name) + " is " + std::to_string(size) +
                        " bytes long, more than the " + std::to_string(limit) +
                        " bytes that such an input file can hold for the target");
  return true;
}

// `read(handle, buffer)` reads the whole file through the buffer; its result
// comes back once the file is closed. nullopt when a step before it failed,
// with that step's message printed.
template <class Read>
auto image_read_input(const char* name, platform::FileMode mode, std::uint32_t size_limit,
                      std::uint16_t buffer_size, Read read)
    -> std::optional<decltype(read(platform::no_file, nullptr))> {
  platform::File file(platform::file_open(name, platform::FileAccess::ReadOnly, mode));
  if (!file.is_open()) {
    verbose_print("Ошибка открытия\n");
    platform::file_report_failure();
    return std::nullopt;
  }
  if (image_input_too_large(name, file.handle(), size_limit)) return std::nullopt;
  if (memory_image.needs_allocation && image_allocate() == -1) return std::nullopt;
  platform::MemoryBlock buffer(buffer_size);
  if (!buffer) {
    verbose_print("NO Memory! (%ld)", platform::memory_free_bytes());
    return std::nullopt;
  }
  auto result = read(file.handle(), buffer.data());
  file.close();
  return result;
}

}  // namespace varnix
