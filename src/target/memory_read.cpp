/*
 * Reads the target's memory over the serial line, block by block, into a buffer and then writes
 * the buffer to a file. The file and the buffer are obtained first, so a failure of either ends
 * the call before the line is used. ReadPass then asks for a block, waits until all of it has
 * arrived and stores it. What a pass gathered before Escape or a receive failure cut it short is
 * still written.
 */
#include "target/memory_read.h"

#include <algorithm>

#include "image/image.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "target/loader_commands.h"
#include "target/progress_bar.h"
#include "target/target.h"
#include "timing/timing.h"

namespace varnix {

namespace {

// Escaped is the key seen between blocks, Aborted the key seen while a block is being taken; of
// the four, only ReceiveFailure makes the read's result -1.
enum class PassEnd { Completed, Escaped, Aborted, ReceiveFailure };

void discard_line() {
  serial_flush_rx();
  serial_flush_tx();
}

// Waits until a whole block is in the receive ring; false when it did not
// come within 20 ticks.
bool block_arrived() {
  // The counter falls, so the deadline lies below it: from 1000, a wait of 20 ticks ends at 980.
  const std::int32_t deadline =
      tick_countdown.load(std::memory_order_relaxed) - read_block_wait_ticks;
  for (;;) {
    if (serial_rx_available() >= read_block_bytes) return true;
    if (tick_countdown.load(std::memory_order_relaxed) <= deadline) return false;
    platform::cpu_relax();
  }
}

// Writes `count` bytes in calls the platform accepts. A zero count writes
// nothing, so that a pass that read nothing leaves the file as it was.
void write_bytes(platform::FileHandle file, const std::uint8_t* bytes, std::uint32_t count) {
  while (count > 0) {
    // The minimum is taken in 32 bits before the cast; a count of 65536 cast first would become 0
    // and the loop would not end.
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, file_write_chunk));
    platform::file_write(file, bytes, chunk);
    bytes += chunk;
    count -= chunk;
  }
}

class ReadPass {
 public:
  // The caller keeps ownership; the buffer must hold the whole address range in whole blocks.
  explicit ReadPass(std::uint8_t* buffer) : buffer_(buffer) {}

  PassEnd run() {
    bar_.start("Чтение ... [", 63, memory_image.loaded_total);
    stopwatch_toggle();
    discard_line();
    // The address moves on only after a block is stored, so a continue asks for the same block
    // again.
    for (std::uint32_t block = read_first_address; block < read_end_address;) {
      if (escape_pressed() != 0) return PassEnd::Escaped;
      loader_request_block_read(static_cast<std::uint16_t>(block));
      if (!block_arrived()) {
        // Bytes of a late or partial block must not be taken for the start of the repeated one.
        discard_line();
        if (restarts_ == read_restarts_unattended && nothing_can_end_the_wait()) {
          report_receive_failure(block, 0);
          return PassEnd::ReceiveFailure;
        }
        ++restarts_;
        continue;
      }
      restarts_ = 0;
      const PassEnd taken = take_block(block);
      if (taken != PassEnd::Completed) return taken;
      platform::delay_ms(read_block_pause_ms);
      block += read_block_bytes;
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
    // The second toggle since run began, hence the elapsed seconds.
    const float seconds = stopwatch_toggle();
    platform::console_print("Считано: %ld байт; время чтения: %.2f sec.\n", stored_, seconds);
  }

  std::int32_t stored() const { return stored_; }

 private:
  PassEnd take_block(std::uint32_t block) {
    for (std::uint32_t index = 0; index < read_block_bytes; ++index) {
      const std::int16_t value = serial_get();
      if (value < 0) {
        report_receive_failure(block + index, index);
        return PassEnd::ReceiveFailure;
      }
      buffer_[stored_++] = static_cast<std::uint8_t>(value);
      if (bar_.advance() && escape_pressed() != 0) return PassEnd::Aborted;
    }
    return PassEnd::Completed;
  }

  // For a block at 8000h that fails at index 5, this prints address 8005 and 5.
  void report_receive_failure(std::uint32_t address, std::uint32_t index) {
    below_bar();
    const std::int16_t further = serial_get();
    platform::console_print("ERROR! Addr:%04X. (%d,%02x)\n", static_cast<std::uint16_t>(address),
                            static_cast<std::int16_t>(index), further);
  }

  void below_bar() const { platform::console_goto(1, bar_.row + 1); }

  // Without an operator at a keyboard, or with the device gone, the block
  // would be asked for again for ever.
  static bool nothing_can_end_the_wait() {
    return !platform::key_can_come() || platform::serial_line_lost();
  }

  std::uint8_t* buffer_;
  int restarts_ = 0;  // of the block in hand
  ReadProgressBar bar_;
  std::int32_t stored_ = 0;
};

}  // namespace

// A key other than Escape is consumed too, so an Escape queued behind it is found by a later call.
std::int16_t escape_pressed() {
  if (key_waiting() == 0) return 0;
  if (platform::key_read() != platform::key_escape) return 0;
  while (key_waiting() != 0) platform::key_read();
  return 1;
}

std::int16_t memory_read_to_file(const char* name) {
  // An existing file keeps whatever lies beyond what this pass reads.
  platform::File file(
      platform::file_open(name, platform::FileAccess::ReadWrite, platform::FileMode::Binary));
  if (!file.is_open()) file = platform::File(platform::file_create(name));
  if (!file.is_open()) {
    platform::console_print("Ошибка открытия файла дампа памяти.\n");
    return -1;
  }
  // Set before the pass because run hands it to the progress bar as the total.
  memory_image.loaded_total = read_progress_total;
  platform::MemoryBlock buffer(read_buffer_bytes);
  if (!buffer) {
    platform::console_print("NO Memory!");
    return -1;
  }

  ReadPass pass(buffer.data());
  const PassEnd end = pass.run();
  pass.report(end);

  platform::console_print("Запись файла %s ... ", name);
  // File offsets equal target addresses: buffer byte n lands at read_first_address + n.
  platform::file_seek(file.handle(), read_first_address);
  const std::uint32_t stored = static_cast<std::uint32_t>(pass.stored());
  // An odd byte goes to the second half: 5 bytes are written as 2 and 3.
  const std::uint32_t first_half = stored / 2;
  write_bytes(file.handle(), buffer.data(), first_half);
  write_bytes(file.handle(), buffer.data() + first_half, stored - first_half);
  return end == PassEnd::ReceiveFailure ? -1 : 0;
}

}  // namespace varnix
