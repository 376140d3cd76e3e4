#pragma once
// The board's end of the wire: its UART's transmitter, which sends one byte
// per character time, back to back, and the bytes that reach the host's
// receiver without it (the echo of a joined one-wire line).

#include <cstdint>
#include <map>
#include <optional>

#include "platform/line/line_backend.h"

namespace board::detail {

using varnix::platform::Nanos;

class Transmitter {
 public:
  void set_character_time(Nanos time) { character_time_ = time; }
  Nanos character_time() const { return character_time_; }

  // Sends `byte` from the board's UART once it is free, starting no earlier than `earliest`.
  void send(std::uint8_t byte, Nanos earliest);
  // Puts `byte` into the host's receiver at `at`, past the board's UART.
  void mirror(std::uint8_t byte, Nanos at);
  // The board stops at `at`: what its UART had not finished sending is gone.
  void cancel_after(Nanos at);

  std::optional<Nanos> next_arrival() const;
  // Hands the earliest byte to `rx`; only when next_arrival() has one.
  void deliver_next(varnix::platform::LineReceiver& rx);

 private:
  struct Byte {
    std::uint8_t value;
    bool from_uart;
  };
  // Equal times keep the order they were queued in.
  std::multimap<Nanos, Byte> queue_;
  Nanos free_at_ = 0;
  Nanos character_time_ = 0;
};

// What the board's firmware uses of the line.
class Line {
 public:
  virtual ~Line() = default;
  // Answers with `byte`, caused by what arrived at `cause`.
  virtual void answer(std::uint8_t byte, Nanos cause) = 0;
  virtual Nanos character_time() const = 0;
};

}  // namespace board::detail
