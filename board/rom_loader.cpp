/*
 * Gathers the host's bytes into frames, checks them and stores the uploaded program in RAM.
 * receive() takes the probe first, then collects bytes until frame_length() is reached;
 * finish_frame() picks take_header() or take_block() and answers with one status byte. A load
 * header must come before any block, because it sets the pointer that the blocks advance. A start
 * header launches the program only after a stored block and only at the load address.
 */
#include "board/rom_loader.h"

#include <algorithm>

#include "board/protocol.h"

namespace board::detail {

namespace p = protocol;

namespace {

bool is_frame_type(std::uint8_t byte) {
  return byte == static_cast<std::uint8_t>(p::FrameType::Header) ||
         byte == static_cast<std::uint8_t>(p::FrameType::Data) ||
         byte == static_cast<std::uint8_t>(p::FrameType::Remainder);
}

std::uint8_t xor_of(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < count; ++i) check ^= bytes[i];
  return check;
}

}  // namespace

void RomLoader::reset() {
  probed_ = false;
  frame_.clear();
  load_address_.reset();
  load_pointer_ = 0;
  uploaded_ = false;
}

// Needs at least the type byte in frame_. A header is 1 + 6 + 1 = 8 bytes long, a data or
// remainder frame 1 + 70 + 1 = 72.
std::size_t RomLoader::frame_length() const {
  const bool header = frame_[0] == static_cast<std::uint8_t>(p::FrameType::Header);
  return 1 + (header ? p::header_payload : p::block_payload) + 1;
}

RomLoader::Outcome RomLoader::receive(std::uint8_t byte, Nanos at, Line& line) {
  if (!probed_) {
    // Straight after a reset the ROM waits for nothing but the probe.
    if (byte == p::probe) {
      probed_ = true;
      line.answer(p::frame_accepted, at);
    }
    return Outcome::Stay;
  }
  // Between frames, a byte that is no frame type is skipped without an answer. A 00h could be a
  // header or another probe, so it is kept until more bytes or the deadline decide.
  if (frame_.empty() && !is_frame_type(byte)) return Outcome::Stay;
  frame_.push_back(byte);
  last_byte_ = at;
  return frame_.size() == frame_length() ? finish_frame(at, line) : Outcome::Stay;
}

std::optional<Nanos> RomLoader::deadline(Nanos character_time) const {
  if (frame_.empty()) return std::nullopt;
  // The larger gap counts: four characters exceed 100 ms only when one character takes more than
  // 25 ms.
  return last_byte_ + std::max(p::frame_gap_min, p::frame_gap_characters * character_time);
}

void RomLoader::expire(Nanos at, Line& line) {
  const bool lone_probe = frame_.size() == 1 && frame_[0] == p::probe;
  frame_.clear();
  if (lone_probe) line.answer(p::frame_accepted, at);
}

RomLoader::Outcome RomLoader::finish_frame(Nanos at, Line& line) {
  std::vector<std::uint8_t> frame;
  // Leaves frame_ empty whatever the verdict, so the next byte starts a new frame and no deadline
  // stays pending.
  frame.swap(frame_);
  Outcome outcome = Outcome::Stay;
  std::uint8_t answer = p::frame_refused;
  if (refuse_frames_) {
    answer = p::frame_refused;
  } else if (xor_of(frame, frame.size() - 1) != frame.back()) {
    answer = p::frame_bad_check;
  } else {
    const std::vector<std::uint8_t> payload(frame.begin() + 1, frame.end() - 1);
    const auto type = static_cast<p::FrameType>(frame[0]);
    answer = type == p::FrameType::Header ? take_header(payload, outcome)
                                          : take_block(type == p::FrameType::Remainder, payload);
  }
  line.answer(answer, at);
  return outcome;
}

std::uint8_t RomLoader::take_header(const std::vector<std::uint8_t>& payload, Outcome& outcome) {
  const auto address = static_cast<std::uint16_t>(payload[1] << 8 | payload[2]);
  switch (static_cast<p::HeaderMode>(payload[0])) {
    case p::HeaderMode::Load:
      if (payload[5] != p::load_frame_length) return p::frame_refused;
      load_address_ = address;
      load_pointer_ = address;
      uploaded_ = false;
      return p::frame_accepted;
    case p::HeaderMode::Start:
      // A start that does not match is still answered as accepted, but the outcome remains Stay.
      if (uploaded_ && load_address_ == address) outcome = Outcome::StartProgram;
      return p::frame_accepted;
  }
  return p::frame_refused;
}

std::uint8_t RomLoader::take_block(bool remainder, const std::vector<std::uint8_t>& payload) {
  // A remainder frame leads with 00h; the program's bytes follow it.
  const auto first = payload.begin() + (remainder ? 1 : 0);
  // 70 bytes for a data frame, 69 for a remainder.
  const auto count = static_cast<std::uint32_t>(payload.end() - first);
  // A refused block changes neither RAM nor the pointer. The sum is 32 bits wide, so it cannot
  // wrap past the check.
  if (!load_address_ || load_pointer_ + count > ram_size) return p::frame_refused;
  std::copy(first, payload.end(), ram_.begin() + load_pointer_);
  load_pointer_ += count;
  uploaded_ = true;
  return p::frame_accepted;
}

}  // namespace board::detail
