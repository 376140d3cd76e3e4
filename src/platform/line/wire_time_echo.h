#pragma once
// The one-wire echo at the moment its byte has left the wire.
//
// On a one-wire line every byte sent comes back, and the serial driver sends
// nothing until the echo of the byte before is in. Behind a USB-serial
// adapter that echo waits in the adapter's packet until its latency timer
// runs out (1 to 16 ms), so every byte would cost a round trip through the
// adapter instead of its character time. WireTimeEcho sits between the UART
// and the line backend:
//
// - Learning: everything passes through as it comes. Once the last eight
//   bytes sent have each come back, in order, before the next was sent, and
//   the line has held an echo back longer than a character time, the line
//   is known to echo late, and the layer turns to
// - WireTime: the UART gets the echo of each byte when its stop bit has
//   left the wire (or when the device's echo comes, if that is sooner). The
//   device's own echoes are checked against what was sent as they arrive,
//   and dropped (a stray byte just ahead of an echo is handed on, as a
//   direct line would hand it); its other bytes reach the UART only once the echoes of
//   everything sent before them are in, so an answer is never taken for an
//   echo. An echo that comes back different, or not within the time the
//   driver itself would wait for it, is a fault of the line:
// - Stopped: the line is cut both ways: nothing reaches the UART, echoes
//   included, and nothing the UART sends goes out, so the driver sees the
//   lost echo it would see on a direct line. Once the host has tried to
//   send again and the line has been quiet long enough for every byte still
//   on its way to be in, the layer learns the line afresh.
//
// A line that echoes at once (a direct port) or not at all (two wires)
// never leaves Learning, so there the driver's own echo handling works
// exactly as it always has.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/forwarding_line.h"
#include "platform/types/pc_registers.h"

namespace varnix::platform {

namespace wire_echo {
// Echoes in a row, each before the next byte was sent, that show the line echoes.
constexpr int echoes_to_learn = 8;
// What the serial driver waits for an echo: ten timer ticks. A device echo
// later than this is lost, as it would be on a direct line.
constexpr Nanos echo_wait = 10 * pit::counts_per_tick * nanos_per_s / pit::input_hz;
}  // namespace wire_echo

class WireTimeEcho final : public ForwardingLine {
 public:
  enum class Mode { Learning, WireTime, Stopped };
  // Receives each fault of the line in plain words.
  using FaultSink = std::function<void(const std::string&)>;

  explicit WireTimeEcho(std::unique_ptr<LineBackend> inner);

  // Default: each fault goes to stderr on a line of its own.
  void set_fault_sink(FaultSink sink) { sink_ = std::move(sink); }
  Mode mode() const { return mode_; }

  void configure(const LineSettings& settings, Nanos now) override;
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, LineReceiver& rx) override;
  std::optional<Nanos> next_event() const override;
  std::optional<Nanos> input_expected() const override;

 private:
  struct Sent {
    std::uint8_t byte;
    Nanos end;  // its stop bit has left the wire
  };
  struct Received {
    std::uint8_t byte;
    Nanos arrival;
  };
  class DeviceBytes;

  void take(std::uint8_t byte, Nanos arrival, LineReceiver& rx);
  void learn(std::uint8_t byte, Nanos arrival, LineReceiver& rx);
  void check(std::uint8_t byte, Nanos arrival, LineReceiver& rx);
  void hand_echoes(Nanos now, LineReceiver& rx);
  void note_delay(const Sent& sent, Nanos arrival);
  std::string echo_fault() const;
  void fault(const std::string& what, Nanos now);
  void start_learning();
  bool stopped_long_enough(Nanos now) const;
  Nanos quiet_time() const;
  void seen(Nanos time) { last_traffic_ = std::max(last_traffic_, time); }

  FaultSink sink_;
  Mode mode_ = Mode::Learning;
  Nanos character_ = 0;
  // Learning: the byte whose echo is due, and the echoes in a row so far.
  std::optional<Sent> awaited_;
  int echoes_in_a_row_ = 0;
  bool echo_held_back_ = false;
  Nanos longest_delay_ = 0;
  // WireTime: bytes whose device echo is still to come, oldest first; the
  // first `handed_` of them have had their echo handed to the UART.
  std::deque<Sent> unechoed_;
  std::size_t handed_ = 0;
  // A byte that came where an echo was due, until the next shows whether it
  // was a stray byte ahead of the echo or took the echo's place.
  std::optional<Received> stray_;
  Nanos last_traffic_ = 0;   // the latest byte either way
  bool host_tried_ = false;  // Stopped: the host sent since the fault
};

}  // namespace varnix::platform
