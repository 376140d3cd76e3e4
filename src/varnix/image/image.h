#pragma once
// The image of the target's 16-bit address space and the two readers that
// fill it: raw binary files at a load address, Intel HEX files.

#include <cstddef>
#include <cstdint>

namespace varnix {

// Bytes for 0000h..FFFEh; FFFFh has no byte.
constexpr std::uint32_t image_size = 65535;
// The address that has no byte in the image: data for it is dropped.
constexpr std::uint16_t image_hole_address = 0xFFFF;
static_assert(image_size == image_hole_address, "the hole is the one address past the bytes");

struct MemoryImage {
  std::uint8_t* bytes = nullptr;  // image_size bytes of far memory once allocated
  std::int16_t needs_allocation = 1;
  std::int32_t loaded_total = 0;  // bytes placed by all input files so far
  // Bytes other than FFh that were meant for FFFFh and dropped, and the last
  // of them: the readers note them for their file.
  std::uint32_t hole_bytes = 0;
  std::uint8_t hole_value = 0xFF;
};
extern MemoryImage memory_image;

std::int16_t image_allocate();  // 1, or -1 ("NO Memory! (%ld)")
void image_release();           // gives the bytes back; flash_program calls it
std::int16_t image_load_binary(const char* name, std::uint16_t address);  // 0 or -1
std::int16_t image_load_hex(const char* name);                            // 0 or -1
// Runs the HEX state machine over n characters of the current file.
void hex_feed(const char* chunk, std::size_t n);

// Puts one byte at a 16-bit target address; the byte for FFFFh is dropped.
void image_store(std::uint16_t address, std::uint8_t value);

// The states of the HEX reader, one character each.
enum class HexState : std::uint16_t {
  StartCode,  // 0: waiting for ":"
  Length1,
  Length2,
  Address1,
  Address2,
  Address3,
  Address4,
  Type1,
  Type2,
  Data1,
  Data2,  // 10
  // Past the tool's own states: the rest of a record, read only while its
  // sum is checked or its extended address is taken.
  Payload1,  // a byte of a record that is not data
  Payload2,
  Check1,  // the checksum
  Check2,
};
static_assert(static_cast<int>(HexState::Data2) == 10);

// The streaming HEX reader. Its fields live from one chunk to the next, so a
// record may start in one chunk and end in another.
struct HexReader {
  HexState state = HexState::StartCode;
  char high_digit = 0;
  char low_digit = 0;
  std::uint16_t record_length = 0;
  std::uint16_t record_address = 0;  // of the next data byte; wraps FFFFh -> 0000h
  std::uint16_t record_type = 0;
  std::uint16_t data_index = 0;
  std::int32_t data_bytes = 0;  // data bytes taken from the current file

  // 1-based line of the next character of the current file.
  std::uint32_t line = 1;
  // 0, or the line where a non-digit stood in place of a digit. Once set,
  // the rest of the file is ignored and the load fails.
  std::uint32_t format_error_line = 0;

  // The record's bytes added up, its checksum included: 0 when it is sound.
  std::uint8_t record_sum = 0;
  std::uint32_t record_line = 0;  // where the current record began
  // 0, or the line of the first record whose sum is wrong; ends the file as
  // a format error does (unless sums are not checked).
  std::uint32_t checksum_error_line = 0;
  // The address the last extended address record (type 02 or 04) set, and
  // whether data of this file was meant for 64 KiB or above: it lands on
  // its 16-bit address all the same.
  std::uint16_t payload_value = 0;  // the first two bytes of a record that is not data
  std::uint32_t extended_base = 0;
  bool folded = false;

  // Data bytes of this file that ran past FFFFh within their record and went
  // on from 0000h; records of a type that Intel HEX does not define (above
  // 05h), which are skipped, the first one's type and line.
  bool record_wrapped = false;
  std::uint32_t wrapped_bytes = 0;
  std::uint32_t unknown_records = 0;
  std::uint16_t first_unknown_type = 0;
  std::uint32_t first_unknown_line = 0;
};
extern HexReader hex_reader;

// hex_reader ready for a new file: StartCode, no bytes, line 1, no error.
void hex_reader_start();
// The file has ended: a record cut short by its end is a format error,
// unless sums are not checked (then what it stored stays, as always).
void hex_reader_end();
// true once the reader has stopped at a format or checksum error.
bool hex_reader_failed();

// What the file just read put where the write cannot program it: data for
// FFFFh since `hole_bytes_before`, and `wrapped` bytes that went on from 0000h.
void image_note_file(const char* name, std::uint32_t hole_bytes_before, std::uint32_t wrapped);

// Back to the state at program start, releasing the bytes.
void image_records_reset();

}  // namespace varnix
