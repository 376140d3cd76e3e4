#pragma once
// The micro-controller's ROM bootstrap loader: after a reset it waits for
// the probe, then takes frames (load header, data, remainder, start header)
// and stores the uploaded program in RAM.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"
#include "board/transmitter.h"

namespace board::detail {

class RomLoader {
 public:
  using Ram = std::array<std::uint8_t, ram_size>;

  RomLoader(Ram& ram, bool refuse_frames) : ram_(ram), refuse_frames_(refuse_frames) {}

  // The state after a reset: no probe seen, no upload.
  void reset();

  enum class Outcome { Stay, StartProgram };
  Outcome receive(std::uint8_t byte, Nanos at, Line& line);

  // When an unfinished frame times out, if there is one.
  std::optional<Nanos> deadline(Nanos character_time) const;
  // The frame timed out: a lone 00h was a probe, anything else is dropped.
  void expire(Nanos at, Line& line);

 private:
  Outcome finish_frame(Nanos at, Line& line);
  std::uint8_t take_header(const std::vector<std::uint8_t>& payload, Outcome& outcome);
  std::uint8_t take_block(bool remainder, const std::vector<std::uint8_t>& payload);
  std::size_t frame_length() const;

  Ram& ram_;
  const bool refuse_frames_;
  bool probed_ = false;
  std::vector<std::uint8_t> frame_;  // type byte, payload, check byte as they come
  Nanos last_byte_ = 0;
  std::optional<std::uint16_t> load_address_;
  std::uint32_t load_pointer_ = 0;  // may reach 10000h: past the end of RAM
  bool uploaded_ = false;
};

}  // namespace board::detail
