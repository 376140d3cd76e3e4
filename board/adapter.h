#pragma once
// The receive side of a USB-serial adapter between the board's wire and the
// host: what the line brings waits in the adapter's packet until its latency
// timer runs out or the packet is full, and only then does the host see it.
// The timer starts over whenever a packet goes out; with nothing to send it
// simply runs out again (the chip sends a bare status packet then), so an
// idle adapter ticks at every latency period.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/line/line_backend.h"

namespace board::detail {

using varnix::platform::Nanos;

class AdapterReceiver final : public varnix::platform::LineReceiver {
 public:
  // Data bytes in one packet of the most common chips: 64 less two status bytes.
  static constexpr std::size_t packet_size = 62;

  // `latency` > 0: the adapter's latency timer.
  explicit AdapterReceiver(Nanos latency) : latency_(latency) {}

  // A byte came off the wire at `arrival`; bytes come in time order.
  void receive(std::uint8_t byte, Nanos arrival) override;
  // When the next packet reaches the host; nullopt when the adapter holds nothing.
  std::optional<Nanos> next_packet() const;
  // Hands `host` every byte of the packets sent by `now`, each at its packet's time.
  void deliver(Nanos now, varnix::platform::LineReceiver& host);

 private:
  struct Packet {
    Nanos sent;
    std::vector<std::uint8_t> bytes;
  };
  // Lets the latency timer run out as often as it does up to `until`.
  void run_timer(Nanos until);
  void send_packet(Nanos at);

  Nanos latency_;
  Nanos timer_start_ = 0;
  std::vector<std::uint8_t> held_;
  std::deque<Packet> sent_;
};

}  // namespace board::detail
