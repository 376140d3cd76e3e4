/*
 * Holds the one memory image that input files are loaded into, from its allocation to its release.
 * Cells start as FFh and stores overwrite them one at a time, except at one hole address, where
 * data is counted instead of kept. After a file, the counts become notes that carry its name.
 */
#include <cstring>

#include "platform/platform.h"
#include "varnix/image/image.h"
#include "varnix/settings/run_notes.h"
#include "varnix/settings/verbose_print.h"

namespace varnix {

namespace {
constexpr std::uint8_t erased_flash = 0xFF;
}  // namespace

MemoryImage memory_image;

std::int16_t image_allocate() {
  auto* bytes = static_cast<std::uint8_t*>(platform::memory_alloc(image_size));
  if (bytes == nullptr) {
    verbose_print("NO Memory! (%ld)", platform::memory_free_bytes());
    return -1;
  }
  std::memset(bytes, erased_flash, image_size);
  memory_image.bytes = bytes;
  memory_image.loaded_total = 0;
  memory_image.needs_allocation = 0;
  return 1;
}

void image_release() {
  if (memory_image.bytes == nullptr) return;
  platform::memory_release(memory_image.bytes);
  memory_image.bytes = nullptr;
}

void image_store(std::uint16_t address, std::uint8_t value) {
  if (memory_image.bytes == nullptr) return;
  if (address == image_hole_address) {
    // FFh there asks for nothing: it is what the erased cell holds.
    if (value != erased_flash) {
      ++memory_image.hole_bytes;
      memory_image.hole_value = value;
    }
    return;
  }
  memory_image.bytes[address] = value;
}

void image_note_file(const char* name, std::uint32_t hole_bytes_before, std::uint32_t wrapped) {
  // hole_bytes runs on from file to file, so the caller passes its value from before this one: 3
  // before and 5 now means 2 here.
  const std::uint32_t hole = memory_image.hole_bytes - hole_bytes_before;
  if (hole != 0) note_input({NoteKind::HoleData, name, {}, hole, memory_image.hole_value, 0});
  if (wrapped != 0) note_input({NoteKind::WrappedData, name, {}, wrapped, 0, 0});
}

void image_records_reset() {
  // Must come first: the assignment below overwrites the pointer that the release needs.
  image_release();
  memory_image = MemoryImage{};
  hex_reader = HexReader{};
}

}  // namespace varnix
