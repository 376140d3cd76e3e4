#include "varnix/target/flash_program.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "varnix/image/image.h"
#include "varnix/image/image_output.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"
#include "varnix/target/answer_words.h"
#include "varnix/target/flash_erase.h"
#include "varnix/target/flash_verify.h"
#include "varnix/target/loader_commands.h"
#include "varnix/target/operator_wait.h"
#include "varnix/target/progress_bar.h"
#include "varnix/target/target.h"
#include "varnix/timing/timing.h"

namespace varnix {

std::optional<ImageBlock> image_next_block(const std::uint8_t* image, std::uint32_t from) {
  std::uint32_t start = from;
  while (start < block_search_end && image[start] == 0xFF) ++start;
  if (start >= block_search_end) return std::nullopt;

  const std::uint32_t limit = std::min(start + block_length_limit, address_space_end);
  std::uint32_t end = start + 1;
  while (end < limit) {
    if (image[end] != 0xFF) {
      ++end;
      continue;
    }
    // Near the top there is no room for a whole gap: an FFh ends the block.
    if (end + block_gap_min > address_space_end) break;
    std::uint32_t next = end + 1;
    while (next < end + block_gap_min && image[next] == 0xFF) ++next;
    if (next == end + block_gap_min) break;
    end = next;  // a short FFh run is cheaper to send than a new address
  }
  return ImageBlock{start, end};
}

std::optional<ImageBlock> image_next_stretch(const std::uint8_t* image, std::uint32_t from) {
  auto stretch = image_next_block(image, from);
  while (stretch && stretch->end < address_space_end) {
    const auto next = image_next_block(image, stretch->end);
    if (!next || next->start != stretch->end) break;
    stretch->end = next->end;
  }
  return stretch;
}

namespace {

enum class WriteOutcome { Complete, EraseFailure, AnswerFailure, SendFailure, Aborted };

class ImageWriter {
 public:
  explicit ImageWriter(const std::uint8_t* image)
      : image_(image), verbose_(settings.verbose != 0) {}

  std::int16_t run() {
    if (verbose_)
      bar_.start("\nЗапись ... [", 64, memory_image.loaded_total, platform::ProgressStep::Write);
    stopwatch_toggle();
    serial_flush_rx();
    const WriteOutcome outcome = write_all();
    report(outcome);
    return outcome == WriteOutcome::Complete ? 0 : -1;
  }

 private:
  WriteOutcome write_all() {
    while (auto block = image_next_block(image_, current_)) {
      current_ = static_cast<std::uint16_t>(block->start);
      bool erased_now = false;
      if (!erase_for(*block, erased_now)) return WriteOutcome::EraseFailure;
      send_commands(*block, erased_now);
      const WriteOutcome sent = send_data(*block);
      if (sent != WriteOutcome::Complete) return sent;
      if (!answers_match(static_cast<std::uint8_t>(block->length())))
        return WriteOutcome::AnswerFailure;
      if (block->end >= address_space_end) break;
    }
    return WriteOutcome::Complete;
  }

  bool erase_sector_once(std::uint16_t address, bool& erased_now) {
    const unsigned sector = sector_of(address);
    if (erased_[sector]) return true;
    if (flash_erase_sector(static_cast<std::int16_t>(bar_.first_column),
                           static_cast<std::int16_t>(bar_.row - 1), address) < 0)
      return false;
    erased_[sector] = true;
    erased_now = true;
    if (verbose_) bar_.resume();
    return true;
  }

  // A block touches at most two sectors: those of its first and last byte.
  bool erase_for(const ImageBlock& block, bool& erased_now) {
    if (settings.full_erase != 0) return true;
    return erase_sector_once(static_cast<std::uint16_t>(block.start), erased_now) &&
           erase_sector_once(static_cast<std::uint16_t>(block.end - 1), erased_now);
  }

  // The loader keeps its address and length across blocks; an erase moves
  // its address, so a block after an erase always sets it again.
  void send_commands(const ImageBlock& block, bool erased_now) {
    const auto start = static_cast<std::uint16_t>(block.start);
    const bool continues =
        address_sent_ && static_cast<std::uint16_t>(address_ + length_) == start && !erased_now;
    if (!continues) {
      loader_write_set_address(start);
      address_ = start;
      address_sent_ = true;
    }
    const auto length = static_cast<std::uint8_t>(block.length());
    if (length != length_) {
      length_ = length;
      loader_write_set_length(length);
    }
    loader_write_start();
    sum_ = 0;
  }

  WriteOutcome send_data(const ImageBlock& block) {
    for (std::uint32_t at = block.start; at < block.end; ++at) {
      current_ = static_cast<std::uint16_t>(at);
      last_data_ = image_[at];
      if (serial_put(last_data_) != 0) return WriteOutcome::SendFailure;
      sum_ = static_cast<std::uint8_t>(sum_ + last_data_);
      fine_delay(data_byte_delay_us);
      if (verbose_ && bar_.advance() && escape_at_mark()) return WriteOutcome::Aborted;
    }
    current_ = static_cast<std::uint16_t>(block.end);
    return WriteOutcome::Complete;
  }

  static bool escape_at_mark() {
    return key_waiting() != 0 && platform::key_read() == platform::key_escape;
  }

  bool answers_match(std::uint8_t length) {
    const std::int16_t first = serial_get();
    last_answer_ = static_cast<std::uint8_t>(first & 0xFF);
    platform::delay_ms(settings.block_delay_ms);
    if (first < 0 || static_cast<std::uint8_t>(first) != length) {
      if (verbose_) {
        platform::console_print("Block error: %d,%d ", last_answer_, length);
        operator_key_wait();
      }
      report_length_answer(address_of_block(length), first, length);
      return false;
    }
    std::vector<std::int16_t> sums;
    for (int attempt = 1; attempt <= sum_answer_tries; ++attempt) {
      const std::int16_t answer = serial_get();
      last_answer_ = static_cast<std::uint8_t>(answer & 0xFF);
      if (answer >= 0 && static_cast<std::uint8_t>(answer) == sum_) return true;
      sums.push_back(answer);
      if (attempt < sum_answer_tries && verbose_) platform::console_put_char('?');
    }
    report_sum_answers(address_of_block(length), length, sums, sum_);
    return false;
  }

  void report(WriteOutcome outcome) {
    if (!verbose_) return;
    switch (outcome) {
      case WriteOutcome::Complete: {
        bar_.finish();
        below_bar();
        const float seconds = stopwatch_toggle();
        platform::console_print("Записано: %u байт; время записи: %.2f sec.\n", bar_.count,
                                seconds);
        break;
      }
      case WriteOutcome::EraseFailure:
      case WriteOutcome::AnswerFailure:
        below_bar();
        platform::console_print("ERROR! Addr:%04X Dump:[%04X]=%02hX ret=%02hX \n", address_,
                                current_, last_data_, last_answer_);
        break;
      case WriteOutcome::SendFailure:
        below_bar();
        platform::console_print("Ошибка передачи! Addr:%04X Dump:[%04X]=%02hX ret=%02hX \n",
                                address_, current_, last_data_, last_answer_);
        break;
      case WriteOutcome::Aborted:
        below_bar();
        platform::console_print("Запись прервана.\n");
        while (key_waiting() != 0) platform::key_read();
        break;
    }
  }

  void below_bar() const { platform::console_goto(1, bar_.row + 1); }

  // The block just sent: its data ends at the current address.
  std::uint16_t address_of_block(std::uint8_t length) const {
    return static_cast<std::uint16_t>(current_ - length);
  }

  const std::uint8_t* image_;
  const bool verbose_;
  WriteProgressBar bar_;
  std::uint16_t current_ = 0;
  std::uint16_t address_ = 0;  // sent with the last set_address
  bool address_sent_ = false;
  std::uint8_t length_ = write_length_unset;
  std::array<bool, sector_count> erased_{};
  std::uint8_t sum_ = 0;
  // Shown as FFh in an error line until a byte was sent or an answer taken.
  std::uint8_t last_data_ = 0xFF;
  std::uint8_t last_answer_ = 0xFF;
};

// The whole image, 0000h to FFFEh, in the format its name asks for, put in
// place of the name only once every byte of it is written.
std::int16_t dump_image() {
  platform::OutputFile file(dump_file_name);
  if (!file.is_open()) {
    verbose_print("Ошибка открытия %s.\n", dump_file_name);
    platform::file_report_failure();
    return -1;
  }
  const OutputFormat& format = output_format_for(dump_file_name);
  const OutputStretch stretch{memory_image.bytes, 0, image_size};
  const OutputStyle style{settings.host.memory.read_skip_ff};
  if (format.write(file, stretch, style) && file.commit()) return 0;
  verbose_print("Ошибка записи %s.\n", dump_file_name);
  return -1;
}

// The image belongs to flash_program from its call on, whatever happens.
struct ImageRelease {
  ~ImageRelease() { image_release(); }
};

void tell(WriteFailure* failure, WriteFailure what) {
  if (failure != nullptr) *failure = what;
}

// `to_write` written as the write writes an image; the dump, when asked
// for, is of the whole image all the same.
std::int16_t write_and_dump(const std::uint8_t* to_write, WriteFailure* failure) {
  std::int16_t result = ImageWriter(to_write).run();
  WriteFailure what = result < 0 ? WriteFailure::write : WriteFailure::none;
  if (settings.dump_after_write != 0 && dump_image() < 0) {
    if (result >= 0) what = WriteFailure::dump;
    result = -1;
  }
  tell(failure, what);
  return result;
}

// The whole erase when asked for, the write, and the check when asked for.
std::int16_t program_image(const std::uint8_t* to_write, WriteFailure* failure) {
  if (settings.full_erase != 0 && flash_erase_all() < 0) {
    tell(failure, WriteFailure::write);
    return -1;
  }
  if (write_and_dump(to_write, failure) < 0) return -1;
  // Only a FLASH read back equal to the image shows that it holds the image.
  if (settings.host.verify && flash_verify_image(to_write) < 0) {
    tell(failure, WriteFailure::verify);
    return -1;
  }
  return 1;
}

using SectorSet = std::array<bool, sector_count>;

constexpr std::uint32_t sector_bytes = 1u << sector_shift;

// The image with every sector that is not to be written erased (FFh): the
// write sends the chosen sectors' bytes and nothing else. A stretch that
// runs on into a sector that is equal ends at that sector's edge, where the
// board holds the rest of it already, so that sector is not erased.
void keep_sectors(std::uint8_t* copy, const SectorSet& chosen) {
  std::memcpy(copy, memory_image.bytes, image_size);
  for (unsigned sector = 0; sector < sector_count; ++sector) {
    if (chosen[sector]) continue;
    const std::uint32_t start = sector * sector_bytes;
    std::memset(copy + start, 0xFF, std::min(sector_bytes, image_size - start));
  }
}

void print_sectors(const SectorSet& sectors) {
  std::string list;
  for (unsigned sector = 0; sector < sector_count; ++sector) {
    if (!sectors[sector]) continue;
    if (!list.empty()) list += ' ';
    list += static_cast<char>('0' + sector);
  }
  verbose_print("Отличаются секторы: %s\n", list);
}

// The board compared first; only the sectors that differ are erased and
// written (all of it after -a's whole erase), and a board that holds the
// image already is not touched.
std::int16_t program_changed_sectors(WriteFailure* failure) {
  const SectorComparison compared = flash_compare_sectors(memory_image.bytes);
  if (!compared.read_all) {
    tell(failure, WriteFailure::write);
    return -1;
  }
  const SectorSet& chosen = compared.differs;
  if (std::none_of(chosen.begin(), chosen.end(), [](bool c) { return c; })) {
    verbose_print("Нет изменений.\n");
    tell(failure, WriteFailure::none);
    if (settings.dump_after_write != 0 && dump_image() < 0) {
      tell(failure, WriteFailure::dump);
      return -1;
    }
    return 1;
  }
  print_sectors(chosen);
  // The compare found what the write then changes: it is no check of the
  // FLASH that the write leaves; --verify makes that one.
  verify_result = VerifyResult{};
  if (settings.full_erase != 0) return program_image(memory_image.bytes, failure);
  platform::MemoryBlock copy(image_size);
  if (!copy) {
    verbose_print("NO Memory! (%ld)", platform::memory_free_bytes());
    tell(failure, WriteFailure::write);
    return -1;
  }
  keep_sectors(copy.data(), chosen);
  return program_image(copy.data(), failure);
}

}  // namespace

std::int16_t flash_write_image(WriteFailure* failure) {
  return write_and_dump(memory_image.bytes, failure);
}

std::int16_t flash_program(WriteFailure* failure) {
  ImageRelease release;
  verify_result = VerifyResult{};
  if (settings.host.memory.skip_same) return program_changed_sectors(failure);
  return program_image(memory_image.bytes, failure);
}

std::int16_t flash_compare(WriteFailure* failure) {
  ImageRelease release;
  const std::int16_t result = flash_compare_image(memory_image.bytes);
  tell(failure, result < 0 ? WriteFailure::verify : WriteFailure::none);
  return result < 0 ? -1 : 1;
}

}  // namespace varnix
