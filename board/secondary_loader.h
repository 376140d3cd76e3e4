#pragma once
// The secondary loader once it runs on the board: one-byte commands with
// their operands, FLASH erase with paced status bytes, block writes with
// their length and sum answers, and reads streamed at the line rate.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"
#include "board/protocol.h"
#include "board/transmitter.h"

namespace board::detail {

class SecondaryLoader {
 public:
  using Flash = std::array<std::uint8_t, flash_size>;

  SecondaryLoader(Flash& flash, const Faults& faults) : flash_(flash), faults_(faults) {}

  // The loader is gone (the board was reset); the fault counts go on.
  void reset();

  void receive(std::uint8_t byte, Nanos at, Line& line);

  // When the running erase sends its next status byte, if one runs.
  std::optional<Nanos> next_event() const;
  void run_event(Line& line);

  // Write blocks taken since power-on.
  int blocks_written() const { return write_blocks_; }

 private:
  struct Erase {
    Nanos next_status;
    Nanos end;
    std::optional<int> sector;  // none: the whole FLASH
  };

  std::size_t operand_count(protocol::LoaderCommand command) const;
  void execute(Line& line, Nanos at);
  void read_memory(Line& line, Nanos at);
  void write_block(Line& line, Nanos at);
  void start_erase(std::optional<int> sector, Nanos at);
  void finish_erase(Line& line);

  Flash& flash_;
  const Faults& faults_;
  std::uint16_t address_ = 0;
  std::uint8_t length_ = 0;
  std::uint8_t page_ = 0;
  std::optional<protocol::LoaderCommand> command_;
  std::vector<std::uint8_t> operands_;
  std::optional<Erase> erase_;
  int write_blocks_ = 0;  // counted since power-on, for the faults
  int reads_ = 0;
};

}  // namespace board::detail
