#include <string>

#include "platform/platform.h"
#include "varnix/image/hex_digit.h"
#include "varnix/image/image.h"
#include "varnix/image/input_reading.h"
#include "varnix/settings/run_notes.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"

namespace varnix {

HexReader hex_reader;

namespace {

constexpr std::uint16_t hex_chunk_size = 1000;
// Extended address records may place data anywhere (it is folded onto the
// 64 KiB space), and records may be short or padded, so a valid file can be
// far longer than the text of one address space. The limit only keeps a file
// that is no image at all (gigabytes of nothing) from being read for minutes:
// 64 MiB is the text of 16 MiB of data in the usual 16-byte records.
constexpr std::uint32_t hex_size_limit = 64u << 20;
constexpr char record_mark = ':';
constexpr std::uint16_t data_record = 0x00;
constexpr std::uint16_t extended_segment_record = 0x02;
constexpr std::uint16_t extended_linear_record = 0x04;

std::uint8_t pair_value(const HexReader& r) {
  return static_cast<std::uint8_t>(hex_digit_value(r.high_digit) * 16 +
                                   hex_digit_value(r.low_digit));
}

bool sums_checked() { return !settings.host.hex_lenient; }

// The pair just completed, added to the record's sum.
std::uint8_t take_pair(HexReader& r, char low) {
  r.low_digit = low;
  const std::uint8_t value = pair_value(r);
  r.record_sum = static_cast<std::uint8_t>(r.record_sum + value);
  return value;
}

// Data meant for 64 KiB and above lands on its 16-bit address all the same:
// a paged target's files, programmed a page at a time, rely on that.
void note_folding(HexReader& r) {
  if (r.extended_base != 0 && r.extended_base + r.record_address + r.record_length > 0x10000)
    r.folded = true;
}

// Data, end of file, the two extended addresses and the two start addresses.
constexpr std::uint16_t last_defined_record = 0x05;

void note_unknown_type(HexReader& r) {
  if (r.record_type <= last_defined_record) return;
  if (r.unknown_records++ == 0) {
    r.first_unknown_type = r.record_type;
    r.first_unknown_line = r.record_line;
  }
}

void take_type(HexReader& r, std::uint8_t type) {
  r.record_type = type;
  r.data_index = 0;
  r.payload_value = 0;
  r.record_wrapped = false;
  note_unknown_type(r);
  if (r.record_length == 0) {
    r.state = HexState::Check1;
  } else if (r.record_type == data_record) {
    note_folding(r);
    r.state = HexState::Data1;
  } else {
    r.state = HexState::Payload1;
  }
}

void take_data_byte(HexReader& r, std::uint8_t value) {
  image_store(r.record_address, value);
  if (r.record_wrapped) ++r.wrapped_bytes;
  if (++r.record_address == 0) r.record_wrapped = true;
  ++r.data_bytes;
  ++r.data_index;
  r.state = r.data_index < r.record_length ? HexState::Data1 : HexState::Check1;
}

void take_payload_byte(HexReader& r, std::uint8_t value) {
  if (r.data_index < 2) r.payload_value = static_cast<std::uint16_t>(r.payload_value << 8 | value);
  ++r.data_index;
  r.state = r.data_index < r.record_length ? HexState::Payload1 : HexState::Check1;
}

void end_record(HexReader& r) {
  r.state = HexState::StartCode;
  if (sums_checked() && r.record_sum != 0) {
    r.checksum_error_line = r.record_line;
    return;
  }
  if (r.record_type == extended_segment_record) r.extended_base = r.payload_value * 16u;
  if (r.record_type == extended_linear_record)
    r.extended_base = std::uint32_t{r.payload_value} << 16;
}

bool beyond_own_states(HexState state) { return state > HexState::Data2; }

// One character in the current state.
void hex_take(HexReader& r, char ch) {
  if (r.state != HexState::StartCode && hex_digit_value(ch) < 0) {
    // Without sum checks a record ends where the tool's own states end, and
    // what follows is skipped up to the next ":" as it always was.
    if (!beyond_own_states(r.state) || sums_checked()) {
      r.format_error_line = r.line;
      return;
    }
    r.state = HexState::StartCode;
  }
  switch (r.state) {
    case HexState::StartCode:
      if (ch == record_mark) {
        r.state = HexState::Length1;
        r.record_sum = 0;
        r.record_line = r.line;
      }
      return;
    case HexState::Length1:
    case HexState::Address1:
    case HexState::Address3:
    case HexState::Type1:
    case HexState::Data1:
    case HexState::Payload1:
    case HexState::Check1:
      r.high_digit = ch;
      r.state = static_cast<HexState>(static_cast<std::uint16_t>(r.state) + 1);
      return;
    case HexState::Length2:
      r.record_length = take_pair(r, ch);
      r.state = HexState::Address1;
      return;
    case HexState::Address2:
      r.record_address = static_cast<std::uint16_t>(take_pair(r, ch) * 256);
      r.state = HexState::Address3;
      return;
    case HexState::Address4:
      r.record_address = static_cast<std::uint16_t>(r.record_address + take_pair(r, ch));
      r.state = HexState::Type1;
      return;
    case HexState::Type2:
      take_type(r, take_pair(r, ch));
      return;
    case HexState::Data2:
      take_data_byte(r, take_pair(r, ch));
      return;
    case HexState::Payload2:
      take_payload_byte(r, take_pair(r, ch));
      return;
    case HexState::Check2:
      take_pair(r, ch);
      end_record(r);
      return;
  }
}

enum class FeedResult { Done, FormatError, ChecksumError, ReadError };

// Feeds the open file through the reader.
FeedResult feed_file(platform::FileHandle file, std::uint8_t* chunk) {
  for (;;) {
    const std::int32_t n = platform::file_read(file, chunk, hex_chunk_size);
    // Half a file must not go into FLASH as if it were the whole.
    if (n < 0) return FeedResult::ReadError;
    if (n == 0) hex_reader_end();
    if (hex_reader.format_error_line != 0) return FeedResult::FormatError;
    if (hex_reader.checksum_error_line != 0) return FeedResult::ChecksumError;
    if (n == 0) return FeedResult::Done;
    hex_feed(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
  }
}

// false with the line completed when the load fails on what the file holds.
bool report_content(FeedResult fed) {
  switch (fed) {
    case FeedResult::ReadError:
      verbose_print("ошибка чтения\n");
      return false;
    case FeedResult::FormatError:
      // The line number may pass 65535 in a long file, hence the 32-bit conversion.
      verbose_print("ошибка формата (строка %lu)\n", hex_reader.format_error_line);
      return false;
    case FeedResult::ChecksumError:
      verbose_print("ошибка контрольной суммы (строка %lu)\n", hex_reader.checksum_error_line);
      return false;
    case FeedResult::Done:
      break;
  }
  // A file without data would program nothing and still pass for a good run.
  if (hex_reader.data_bytes == 0 && sums_checked()) {
    verbose_print("нет данных\n");
    return false;
  }
  return true;
}

}  // namespace

void hex_reader_start() {
  hex_reader.state = HexState::StartCode;
  hex_reader.data_bytes = 0;
  hex_reader.line = 1;
  hex_reader.format_error_line = 0;
  hex_reader.checksum_error_line = 0;
  hex_reader.extended_base = 0;
  hex_reader.folded = false;
  hex_reader.wrapped_bytes = 0;
  hex_reader.unknown_records = 0;
}

void hex_reader_end() {
  if (hex_reader.state != HexState::StartCode && sums_checked() && !hex_reader_failed())
    hex_reader.format_error_line = hex_reader.record_line;
}

bool hex_reader_failed() {
  return hex_reader.format_error_line != 0 || hex_reader.checksum_error_line != 0;
}

void hex_feed(const char* chunk, std::size_t n) {
  for (std::size_t i = 0; i < n && !hex_reader_failed(); ++i) {
    hex_take(hex_reader, chunk[i]);
    if (chunk[i] == '\n') ++hex_reader.line;
  }
}

std::int16_t image_load_hex(const char* name) {
  verbose_print("Подготовка файла %s ... ", name);
  const std::uint32_t hole_before = memory_image.hole_bytes;
  const std::optional<FeedResult> read =
      image_read_input(name, platform::FileMode::Text, hex_size_limit, hex_chunk_size,
                       [](platform::FileHandle file, std::uint8_t* chunk) {
                         hex_reader_start();
                         return feed_file(file, chunk);
                       });
  if (!read || !report_content(*read)) return -1;
  if (hex_reader.folded) {
    platform::host_report(std::string(name) +
                          ": data for 64 KiB and above (extended address records) was placed "
                          "at its 16-bit address, over the 64 KiB address space");
  }
  memory_image.loaded_total += hex_reader.data_bytes;
  verbose_print("закончена (%ld)\n", memory_image.loaded_total);
  image_note_file(name, hole_before, hex_reader.wrapped_bytes);
  if (hex_reader.unknown_records != 0) {
    note_input({NoteKind::UnknownRecord,
                name,
                {},
                hex_reader.unknown_records,
                hex_reader.first_unknown_type,
                hex_reader.first_unknown_line});
  }
  return 0;
}

}  // namespace varnix
