#include "varnix/target/memory_read.h"

#include <algorithm>

#include "platform/platform.h"
#include "varnix/image/image.h"
#include "varnix/image/image_output.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/target/loader_commands.h"
#include "varnix/target/operator_wait.h"
#include "varnix/target/progress_bar.h"
#include "varnix/target/target.h"
#include "varnix/timing/timing.h"

namespace varnix {

namespace {

enum class PassEnd { Completed, Escaped, Aborted, ReceiveFailure };

class ReadPass {
 public:
  ReadPass(std::uint8_t* buffer, const ReadRange& range) : buffer_(buffer), range_(range) {}

  PassEnd run() {
    bar_.start("Чтение ... [", 63, memory_image.loaded_total, platform::ProgressStep::Read);
    stopwatch_toggle();
    read_discard_line();
    for (std::uint32_t block = range_.start; block < range_.end();) {
      if (escape_pressed() != 0) return PassEnd::Escaped;
      // Whatever came since the last block is nothing this block asked for.
      read_discard_line();
      const std::uint32_t length = std::min(read_block_bytes, range_.end() - block);
      request(block, length);
      if (!read_bytes_arrived(length)) {
        read_discard_line();
        if (restarts_ == read_restarts_unattended && operator_wait_cannot_end()) {
          report_receive_failure(block, 0);
          return PassEnd::ReceiveFailure;
        }
        ++restarts_;
        continue;
      }
      restarts_ = 0;
      const PassEnd taken = take_block(block, length);
      if (taken != PassEnd::Completed) return taken;
      platform::delay_ms(read_block_pause_ms);
      if (stream_slipped()) {
        if (++slips_ == read_slips_max) {
          report_receive_failure(block, 0);
          return PassEnd::ReceiveFailure;
        }
        continue;
      }
      slips_ = 0;
      stored_ += static_cast<std::int32_t>(length);
      block += length;
    }
    return PassEnd::Completed;
  }

  void report(PassEnd end) {
    if (end == PassEnd::ReceiveFailure) return;  // its line is already out
    if (end == PassEnd::Aborted) {
      below_bar();
      platform::console_print("Чтение прервано.\n");
    }
    bar_.finish();
    below_bar();
    const float seconds = stopwatch_toggle();
    platform::console_print("Считано: %ld байт; время чтения: %.2f sec.\n", stored_, seconds);
  }

  std::int32_t stored() const { return stored_; }

 private:
  // The block goes in after the bytes stored so far; it counts as stored
  // once the stream is seen to have stayed in step. A block read again is
  // not counted twice on the bar.
  PassEnd take_block(std::uint32_t block, std::uint32_t length) {
    for (std::uint32_t index = 0; index < length; ++index) {
      const std::int16_t value = serial_get();
      if (value < 0) {
        report_receive_failure(block + index, index);
        stored_ += static_cast<std::int32_t>(index);
        return PassEnd::ReceiveFailure;
      }
      const std::int32_t position = stored_ + static_cast<std::int32_t>(index);
      buffer_[position] = static_cast<std::uint8_t>(value);
      if (position < counted_) continue;
      ++counted_;
      if (bar_.advance() && escape_pressed() != 0) {
        stored_ = position + 1;
        return PassEnd::Aborted;
      }
    }
    return PassEnd::Completed;
  }

  // Whole blocks with the read-back's own command; the end of a range that
  // is not a multiple of a block asks for just what is left.
  static void request(std::uint32_t block, std::uint32_t length) {
    const auto address = static_cast<std::uint16_t>(block);
    if (length == read_block_bytes) {
      loader_request_block_read(address);
    } else {
      loader_request_read(address, static_cast<std::uint8_t>(length));
    }
  }

  // The loader sends exactly what was asked for and then nothing: a byte
  // after the block's pause means a stray byte was taken as data, and every
  // byte after it moved by one.
  static bool stream_slipped() { return serial_rx_available() > 0; }

  void report_receive_failure(std::uint32_t address, std::uint32_t index) {
    below_bar();
    const std::int16_t further = serial_get();
    platform::console_print("ERROR! Addr:%04X. (%d,%02x)\n", static_cast<std::uint16_t>(address),
                            static_cast<std::int16_t>(index), further);
  }

  void below_bar() const { platform::console_goto(1, bar_.row + 1); }

  std::uint8_t* buffer_;
  const ReadRange range_;
  int restarts_ = 0;          // of the block in hand
  int slips_ = 0;             // of the block in hand
  std::int32_t counted_ = 0;  // bytes the bar has counted
  ReadProgressBar bar_;
  std::int32_t stored_ = 0;
};

}  // namespace

void read_discard_line() {
  serial_flush_rx();
  serial_flush_tx();
}

bool read_bytes_arrived(std::uint32_t count) {
  const std::int32_t deadline =
      tick_countdown.load(std::memory_order_relaxed) - read_block_wait_ticks;
  for (;;) {
    if (static_cast<std::uint32_t>(serial_rx_available()) >= count) return true;
    if (tick_countdown.load(std::memory_order_relaxed) <= deadline) return false;
    platform::cpu_relax();
  }
}

std::int16_t escape_pressed() {
  if (key_waiting() == 0) return 0;
  if (platform::key_read() != platform::key_escape) return 0;
  while (key_waiting() != 0) platform::key_read();
  return 1;
}

namespace {

// Where the read-back goes and in which format.
struct ReadOutput {
  platform::OutputFile file;
  const OutputFormat& format;
  bool to_standard_output;
};

ReadOutput open_read_output(const char* name) {
  const MemoryChoices& memory = settings.host.memory;
  const bool standard = memory.read_to_standard_output();
  return {standard ? platform::OutputFile::standard_output() : platform::OutputFile(name),
          output_format_for(standard ? std::string_view() : std::string_view(name),
                            memory.read_format.value_or(std::string())),
          standard};
}

// The file holds what was read, or, when nothing was, stays as it was: a
// file that was not there is not made, so that no empty file passes for a
// read. Only a raw file keeps what a pass that did not end read: a HEX file
// of part of the memory would look whole, and the standard output's reader
// could not tell part of it from all of it; such a file stays as it was, or
// missing.
bool save_read(ReadOutput& output, const char* name, const std::uint8_t* bytes,
               const ReadRange& range, std::uint32_t count, bool whole) {
  if (!whole && (output.format.cut_looks_whole || output.to_standard_output)) {
    platform::console_print("Файл %s не записан: чтение не завершено.\n", name);
    output.file.discard();
    return true;
  }
  platform::console_print("Запись файла %s ... ", name);
  if (count == 0) {
    output.file.discard();
    return true;
  }
  const OutputStretch stretch{bytes, range.start, count};
  const OutputStyle style{settings.host.memory.read_skip_ff};
  if (output.format.write(output.file, stretch, style) && output.file.commit()) return true;
  platform::console_print("ошибка записи\n");
  return false;
}

// The whole space's bar counts to FFFFh. A range's is scaled so that its
// marks end inside the brackets: a total of its length would give a short
// range one mark a byte, far past them.
std::int32_t bar_total(const ReadRange& range) {
  constexpr std::uint32_t marks = 61;  // the bar's width on a screen of 80 columns
  if (range.start == read_first_address && range.length == read_buffer_bytes)
    return static_cast<std::int32_t>(range.length - 1);
  return static_cast<std::int32_t>((range.length + marks - 1) / marks * marks);
}

}  // namespace

ReadRange read_range_chosen() {
  const MemoryChoices& memory = settings.host.memory;
  return {memory.range_start, memory.read_length()};
}

std::int16_t memory_read_to_file(const char* name) {
  // Written beside the name and put in its place at the end, so that no
  // file under the name ever looks complete when the read was not.
  ReadOutput output = open_read_output(name);
  if (!output.file.is_open()) {
    platform::console_print("Ошибка открытия файла дампа памяти.\n");
    return -1;
  }
  const ReadRange range = read_range_chosen();
  memory_image.loaded_total = bar_total(range);
  platform::MemoryBlock buffer(read_buffer_bytes);
  if (!buffer) {
    platform::console_print("NO Memory!");
    return -1;
  }

  ReadPass pass(buffer.data(), range);
  const PassEnd end = pass.run();
  pass.report(end);
  const bool whole = end == PassEnd::Completed;
  const bool saved = save_read(output, name, buffer.data(), range,
                               static_cast<std::uint32_t>(pass.stored()), whole);
  // A pass that ESC ended has not read the memory.
  return whole && saved ? 0 : -1;
}

}  // namespace varnix
