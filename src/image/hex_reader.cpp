/*
 * Loads an Intel HEX file into the memory image with a state machine that takes one character at a
 * time. image_load_hex resets the shared hex_reader, then feed_file passes it chunks through
 * hex_feed; the state lives on between chunks, so a record may be split at a chunk border. Each
 * data byte is stored as soon as its second digit arrives.
 */
#include "common/verbose_print.h"
#include "image/image.h"
#include "image/input_reading.h"
#include "platform/platform.h"

namespace varnix {

HexReader hex_reader;

namespace {

constexpr std::uint16_t hex_chunk_size = 1000;
constexpr char record_mark = ':';
constexpr std::uint16_t data_record = 0x00;

// 0..15, or -1 for a character that is no hexadecimal digit.
int digit_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

std::uint8_t pair_value(const HexReader& r) {
  // Both digits passed the check in hex_take, so -1 cannot occur here. 'A' and '7' give 10 * 16 +
  // 7 = 167.
  return static_cast<std::uint8_t>(digit_value(r.high_digit) * 16 + digit_value(r.low_digit));
}

void take_type(HexReader& r) {
  r.record_type = pair_value(r);
  // A data record of length 0 is skipped like other types, or its checksum digits would be stored
  // as data.
  if (r.record_type == data_record && r.record_length != 0) {
    r.data_index = 0;
    r.state = HexState::Data1;
  } else {
    r.state = HexState::StartCode;
  }
}

void take_data_byte(HexReader& r) {
  image_store(r.record_address, pair_value(r));
  ++r.record_address;
  ++r.data_bytes;
  ++r.data_index;
  // With length 2 at 0100h, bytes go to 0100h and 0101h, then index 2 ends the record. StartCode
  // passes over the checksum digits while waiting for the next ':'.
  r.state = r.data_index < r.record_length ? HexState::Data1 : HexState::StartCode;
}

// One character in the current state.
void hex_take(HexReader& r, char ch) {
  // Text between records is ignored, but inside one a line break is an error too.
  if (r.state != HexState::StartCode && digit_value(ch) < 0) {
    r.format_error_line = r.line;
    return;
  }
  switch (r.state) {
    case HexState::StartCode:
      if (ch == record_mark) r.state = HexState::Length1;
      return;
    case HexState::Length1:
    case HexState::Address1:
    case HexState::Address3:
    case HexState::Type1:
    case HexState::Data1:
      r.high_digit = ch;
      // Relies on HexState listing each second-digit state right after its first: Length1 + 1 must
      // be Length2.
      r.state = static_cast<HexState>(static_cast<std::uint16_t>(r.state) + 1);
      return;
    case HexState::Length2:
      r.low_digit = ch;
      r.record_length = pair_value(r);
      r.state = HexState::Address1;
      return;
    case HexState::Address2:
      r.low_digit = ch;
      // The high byte comes first: 12h gives 1200h, and Address4 adds 34h to make 1234h.
      r.record_address = static_cast<std::uint16_t>(pair_value(r) * 256);
      r.state = HexState::Address3;
      return;
    case HexState::Address4:
      r.low_digit = ch;
      r.record_address = static_cast<std::uint16_t>(r.record_address + pair_value(r));
      r.state = HexState::Type1;
      return;
    case HexState::Type2:
      r.low_digit = ch;
      take_type(r);
      return;
    case HexState::Data2:
      r.low_digit = ch;
      take_data_byte(r);
      return;
  }
}

// Feeds the open file through the reader; false on a format error.
enum class FeedResult { Done, FormatError, ReadError };

FeedResult feed_file(platform::FileHandle file, std::uint8_t* chunk) {
  for (;;) {
    const std::int32_t n = platform::file_read(file, chunk, hex_chunk_size);
    // Half a file must not go into FLASH as if it were the whole.
    if (n < 0) return FeedResult::ReadError;
    if (n == 0) return FeedResult::Done;
    hex_feed(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    if (hex_reader.format_error_line != 0) return FeedResult::FormatError;
  }
}

}  // namespace

// Must run before each file, or an old error would keep hex_feed from taking a single character.
// Lines count from 1, leaving 0 to mean no error.
void hex_reader_start() {
  hex_reader.state = HexState::StartCode;
  hex_reader.data_bytes = 0;
  hex_reader.line = 1;
  hex_reader.format_error_line = 0;
}

void hex_feed(const char* chunk, std::size_t n) {
  for (std::size_t i = 0; i < n && hex_reader.format_error_line == 0; ++i) {
    hex_take(hex_reader, chunk[i]);
    if (chunk[i] == '\n') ++hex_reader.line;
  }
}

std::int16_t image_load_hex(const char* name) {
  verbose_print("Подготовка файла %s ... ", name);
  const std::optional<FeedResult> read =
      image_read_input(name, platform::FileMode::Text, hex_chunk_size,
                       [](platform::FileHandle file, std::uint8_t* chunk) {
                         hex_reader_start();
                         return feed_file(file, chunk);
                       });
  if (!read) return -1;
  const FeedResult fed = *read;
  if (fed == FeedResult::ReadError) {
    verbose_print("ошибка чтения\n");
    return -1;
  }
  if (fed == FeedResult::FormatError) {
    // The line number may pass 65535 in a long file, hence the 32-bit conversion.
    verbose_print("ошибка формата (строка %lu)\n", hex_reader.format_error_line);
    return -1;
  }
  // A failed file adds nothing here, though its bytes before the error already went to
  // image_store.
  memory_image.loaded_total += hex_reader.data_bytes;
  verbose_print("закончена (%ld)\n", memory_image.loaded_total);
  return 0;
}

}  // namespace varnix
