#pragma once
// What sits on the wire side of the virtual PC's UART: a host serial device or
// the simulated target board. The UART model calls the backend; the backend
// never calls back into the UART except through the LineReceiver it is handed
// in service().

#include <cstdint>
#include <optional>

namespace varnix::platform {

// Machine time in nanoseconds since the machine started (virtual or real).
using Nanos = std::int64_t;

enum class Parity : char { None = 'N', Odd = 'O', Even = 'E', Mark = 'M', Space = 'S' };

// The line format as the UART's LCR, DLL and DLM program it.
struct LineSettings {
  std::uint16_t divisor = 0;  // 115200 / divisor bit/s; 0 before the divisor latch is written
  std::uint8_t data_bits = 8;
  Parity parity = Parity::None;
  std::uint8_t stop_bits = 1;

  // Bits per second; 0 when the divisor is 0.
  double baud() const { return divisor == 0 ? 0.0 : 115200.0 / divisor; }
  int bits_per_character() const {
    return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits;
  }
  // Time one character occupies on the wire (start, data, parity, stop bits).
  Nanos character_time() const {
    return divisor == 0 ? 0
                        : static_cast<Nanos>(bits_per_character()) * divisor * 1'000'000'000LL /
                              115200LL;
  }
  bool operator==(const LineSettings&) const = default;
};

// The UART's receive side, as a backend sees it.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // A whole character has arrived; `arrival` is when its stop bit ended.
  virtual void receive(std::uint8_t byte, Nanos arrival) = 0;
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // The UART's line format changed (LCR, DLL or DLM written).
  virtual void configure(const LineSettings& settings, Nanos now) = 0;
  // MCR's DTR or RTS changed.
  virtual void set_modem_lines(bool dtr, bool rts, Nanos now) = 0;
  // The UART started shifting `byte` out at `start`; its last stop bit leaves
  // the UART at `end`.
  virtual void transmit(std::uint8_t byte, Nanos start, Nanos end) = 0;
  // Hand `rx` every byte that has completely arrived by `now`, oldest first,
  // and do any work of the backend's own that is due.
  virtual void service(Nanos now, LineReceiver& rx) = 0;
  // The earliest time at which service() has something to do, or nullopt when
  // nothing is scheduled (a host device whose bytes come when they come).
  virtual std::optional<Nanos> next_event() const = 0;
  // A descriptor that turns readable when bytes arrive, for poll() in the real
  // clock's waits; -1 when there is none.
  virtual int wait_descriptor() const { return -1; }
};

}  // namespace varnix::platform
