#pragma once
// The image of the target's 16-bit address space and the two readers that
// fill it: raw binary files at a load address, Intel HEX files.

#include <cstddef>
#include <cstdint>

namespace varnix {

// Bytes for 0000h..FFFEh; FFFFh has no byte.
constexpr std::uint32_t image_size = 65535;

struct MemoryImage {
  std::uint8_t* bytes = nullptr;   // image_size bytes of far memory once allocated
  std::int16_t needs_allocation = 1;
  std::int32_t loaded_total = 0;   // bytes placed by all input files so far
};
extern MemoryImage memory_image;

std::int16_t image_allocate();  // 1, or -1 ("NO Memory! (%ld)")
void image_release();           // gives the bytes back; flash_program calls it
std::int16_t image_load_binary(const char* name, std::uint16_t address);  // 0 or -1
std::int16_t image_load_hex(const char* name);                            // 0 or -1
// Runs the HEX state machine over n characters of the current file.
void hex_feed(const char* chunk, std::size_t n);

// Back to the state at program start, releasing the bytes.
void image_records_reset();

}  // namespace varnix
