#include "bench/line_model.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>

#include "varnix/target/flash_program.h"
#include "varnix/target/loader_commands.h"

namespace varnix::bench {

namespace {

constexpr int line_clock = 115200;  // the UART's divisor base
constexpr int bits_per_character = 1 + 8 + 2;
constexpr Nanos data_byte_pause = data_byte_delay_us * nanos_per_us;
constexpr Nanos write_command_pause = write_command_pause_ms * nanos_per_ms;
constexpr Nanos command_pause = command_pause_ms * nanos_per_ms;
constexpr std::uint32_t read_block_search_end = 0xFFF0;

// Both ends of the wire and a host whose own work takes no time.
class Wire {
 public:
  explicit Wire(const LineModel& line) : line_(line) {}

  // serial_put: waits for the transmitter and, on one wire, for the previous
  // echo; returns when the board has the byte (its stop bit is in).
  Nanos send() {
    host_ = std::max(host_, ready_to_send_);
    const Nanos start = std::max(host_, line_free_);
    const Nanos end = start + line_.character;
    line_free_ = end;
    // Two wires: the next byte may wait in the holding register once this one shifts.
    ready_to_send_ = line_.one_wire ? end : start;
    return end;
  }
  void send(int count) {
    for (int i = 0; i < count; ++i) send();
  }

  void pause(Nanos span) { host_ += span; }

  // The board sends one byte in answer to what it had at `cause`.
  void answer(Nanos cause) {
    const Nanos start = std::max(cause + line_.turnaround, board_free_);
    board_free_ = start + line_.character;
    answers_.push_back(board_free_);
  }

  // serial_get of `count` answers, or a wait for that many to be in.
  void take(std::size_t count = 1) {
    host_ = std::max(host_, answers_[count - 1]);
    answers_.erase(answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(count));
  }

  Nanos now() const { return host_; }

 private:
  const LineModel& line_;
  Nanos host_ = 0;
  Nanos ready_to_send_ = 0;
  Nanos line_free_ = 0;
  Nanos board_free_ = 0;
  std::deque<Nanos> answers_;
};

// Sector erase: 02h hi lo, 5 ms, 07h, then the status answers up to FFh.
void erase_sector(Wire& wire, const LineModel& line) {
  wire.send(3);
  wire.pause(command_pause);
  const Nanos erase_starts = wire.send();
  wire.answer(erase_starts + line.sector_erase);
  wire.take();
}

class BlockWriter {
 public:
  BlockWriter(Wire& wire, const LineModel& line) : wire_(wire), line_(line) {}

  void write(const ImageBlock& block) {
    const bool erased_now = erase_for(block);
    const auto start = static_cast<std::uint16_t>(block.start);
    const auto length = static_cast<std::uint8_t>(block.length());
    const bool continues =
        address_sent_ && static_cast<std::uint16_t>(address_ + length_) == start && !erased_now;
    if (!continues) {
      wire_.send(3);
      wire_.pause(write_command_pause);
      address_ = start;
      address_sent_ = true;
    }
    if (length != length_) {
      wire_.send(2);
      wire_.pause(write_command_pause);
      length_ = length;
    }
    wire_.send();
    wire_.pause(write_command_pause);
    Nanos last_in = 0;
    for (std::uint32_t i = 0; i < block.length(); ++i) {
      last_in = wire_.send();
      wire_.pause(data_byte_pause);
    }
    wire_.answer(last_in);  // the length
    wire_.answer(last_in);  // the sum
    wire_.take();
    wire_.pause(line_.block_delay);
    wire_.take();
  }

 private:
  bool erase_once(std::uint32_t address) {
    bool& erased = erased_[sector_of(static_cast<std::uint16_t>(address))];
    if (erased) return false;
    erase_sector(wire_, line_);
    erased = true;
    return true;
  }

  bool erase_for(const ImageBlock& block) {
    const bool first = erase_once(block.start);
    const bool last = erase_once(block.end - 1);
    return first || last;
  }

  Wire& wire_;
  const LineModel& line_;
  std::array<bool, sector_count> erased_{};
  std::uint16_t address_ = 0;
  bool address_sent_ = false;
  std::uint8_t length_ = write_length_unset;
};

}  // namespace

LineModel line_at(int baud, Nanos turnaround) {
  const int divisor = (line_clock + baud / 2) / baud;
  LineModel line;
  line.character = static_cast<Nanos>(bits_per_character) * divisor * 1'000'000'000LL / line_clock;
  line.turnaround = turnaround;
  return line;
}

Nanos write_minimum(std::span<const std::uint8_t> image, const LineModel& line) {
  Wire wire(line);
  BlockWriter writer(wire, line);
  std::uint32_t from = 0;
  while (auto block = image_next_block(image.data(), from)) {
    writer.write(*block);
    if (block->end >= address_space_end) break;
    from = block->end;
  }
  return wire.now();
}

namespace {

// One read command of `length` bytes: 03h len, 5 ms, 02h hi lo, 5 ms, 04h,
// the bytes, 5 ms.
void read_command(Wire& wire, std::uint32_t length) {
  wire.send(2);
  wire.pause(command_pause);
  wire.send(3);
  wire.pause(command_pause);
  const Nanos asked = wire.send();
  for (std::uint32_t i = 0; i < length; ++i) wire.answer(asked);
  wire.take(length);
  wire.pause(command_pause);
}

}  // namespace

Nanos read_minimum(const LineModel& line) {
  Wire wire(line);
  for (std::uint32_t address = 0; address < read_block_search_end; address += read_block_length)
    read_command(wire, read_block_length);
  return wire.now();
}

Nanos compare_minimum(std::span<const std::uint8_t> image, const LineModel& line) {
  Wire wire(line);
  std::uint32_t from = 0;
  while (auto block = image_next_stretch(image.data(), from)) {
    for (std::uint32_t at = block->start; at < block->end; at += read_block_length)
      read_command(wire, std::min<std::uint32_t>(read_block_length, block->end - at));
    if (block->end >= address_space_end) break;
    from = block->end;
  }
  return wire.now();
}

}  // namespace varnix::bench
