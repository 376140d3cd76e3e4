#include "bench/trace_gaps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/wire_trace_events.h"
#include "varnix/target/loader_commands.h"

namespace varnix::bench {

namespace {

// Follows the bytes sent through the loader's command sequences, so that
// every data byte is known for one whatever its value.
class SentBytes {
 public:
  // True when `byte` is a data byte of a block after the block's first one.
  bool follows_data_byte(std::uint8_t byte) {
    ended_block_ = false;
    if (operands_ > 0) {
      --operands_;
      if (length_next_) length_ = byte;
      length_next_ = false;
      return false;
    }
    if (data_left_ > 0) {
      const bool after_first = data_left_ < length_;
      --data_left_;
      ended_block_ = data_left_ == 0;
      return after_first;
    }
    command(byte);
    return false;
  }
  // The byte last passed to follows_data_byte() was a block's last.
  bool ended_block() const { return ended_block_; }

 private:
  void command(std::uint8_t byte) {
    switch (static_cast<LoaderCommand>(byte)) {
      case LoaderCommand::set_address:
        operands_ = 2;
        break;
      case LoaderCommand::set_length:
        operands_ = 1;
        length_next_ = true;
        break;
      case LoaderCommand::set_page:
        operands_ = 1;
        break;
      case LoaderCommand::write_block:
        data_left_ = length_;
        break;
      default:
        break;  // commands without operands
    }
  }

  int operands_ = 0;
  bool length_next_ = false;
  int length_ = 0;
  int data_left_ = 0;
  bool ended_block_ = false;
};

struct SentByte {
  double time;
  std::uint8_t byte;
};

// The bytes sent, from the trace's "<time in us> TX <hex byte>" lines.
std::optional<std::vector<SentByte>> sent_bytes(const std::filesystem::path& trace) {
  std::ifstream in(trace);
  if (!in) return std::nullopt;
  std::vector<SentByte> sent;
  for (const varnix::testing::TracedByte& b :
       varnix::testing::bytes_sent(varnix::testing::trace_events(in)))
    sent.push_back({b.us, b.byte});
  return sent;
}

}  // namespace

std::optional<std::vector<double>> data_byte_gaps_us(const std::filesystem::path& trace) {
  const auto bytes = sent_bytes(trace);
  if (!bytes) return std::nullopt;
  std::vector<double> gaps;
  SentBytes sent;
  double previous = 0;
  for (const SentByte& b : *bytes) {
    if (sent.follows_data_byte(b.byte)) gaps.push_back(b.time - previous);
    previous = b.time;
  }
  return gaps;
}

std::optional<std::vector<double>> block_turnarounds_us(const std::filesystem::path& trace) {
  const auto bytes = sent_bytes(trace);
  if (!bytes) return std::nullopt;
  std::vector<double> turnarounds;
  SentBytes sent;
  std::optional<double> block_end;
  for (const SentByte& b : *bytes) {
    if (block_end) turnarounds.push_back(b.time - *block_end);
    sent.follows_data_byte(b.byte);
    block_end = sent.ended_block() ? std::optional<double>(b.time) : std::nullopt;
  }
  return turnarounds;
}

// The probe (one byte), then frames: headers of 8 bytes (type 00h; mode 01h
// starts the loader), data frames of 72 (types 01h and 02h).
std::optional<double> bootstrap_upload_us(const std::filesystem::path& trace) {
  constexpr std::size_t header_length = 8;
  constexpr std::size_t data_frame_length = 72;
  const auto bytes = sent_bytes(trace);
  if (!bytes || bytes->empty()) return std::nullopt;
  const std::vector<SentByte>& b = *bytes;
  for (std::size_t at = 1; at + 1 < b.size();) {
    if (b[at].byte != 0x00) {
      at += data_frame_length;
      continue;
    }
    if (b[at + 1].byte == 0x01) {
      if (at + header_length > b.size()) return std::nullopt;
      return b[at + header_length - 1].time - b.front().time;
    }
    at += header_length;
  }
  return std::nullopt;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace varnix::bench
