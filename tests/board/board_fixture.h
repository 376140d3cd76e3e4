#pragma once
// Drives a SimBoard from the host's side of the wire on a clock of the test's
// own: host bytes go out back to back at the line's character time, and the
// board is serviced at every event it announces.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "platform/line/line_backend.h"
#include "tests/support/rom_frames.h"

namespace board::testing {

using varnix::platform::LineReceiver;
using varnix::platform::LineSettings;
using varnix::platform::Nanos;
using varnix::platform::Parity;

constexpr Nanos ms = 1'000'000;

// 57600 bit/s, 8N2: 11 bits of 1/57600 s.
inline LineSettings host_line() { return LineSettings{2, 8, Parity::None, 2}; }

struct Received {
  std::uint8_t byte;
  Nanos arrival;
  Nanos serviced;  // the service() time that delivered it
};

class Recorder final : public LineReceiver {
 public:
  void receive(std::uint8_t byte, Nanos arrival) override {
    bytes.push_back({byte, arrival, serviced_at});
  }
  Nanos serviced_at = 0;
  std::vector<Received> bytes;
};

inline BoardConfig two_wire(BoardState start = BoardState::RomLoader, Faults faults = {}) {
  BoardConfig config;
  config.wires = LineWires::TwoWire;
  config.start = start;
  config.faults = faults;
  return config;
}

inline BoardConfig loader_board(Faults faults = {}) {
  return two_wire(BoardState::SecondaryLoader, faults);
}

class HostSide {
 public:
  explicit HostSide(BoardConfig config = {}) : board(config) { board.configure(line, 0); }

  Nanos character_time() const { return line.character_time(); }

  // Sends the bytes back to back and lets time run to the end of the last one.
  Nanos send(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) {
      const Nanos start = std::max(now, line_free);
      line_free = start + character_time();
      last_end = line_free;
      board.transmit(byte, start, line_free);
    }
    run_until(line_free);
    return line_free;
  }

  // Services the board at each event it announces up to `until`.
  void run_until(Nanos until) {
    for (auto event = board.next_event(); event && *event <= until; event = board.next_event()) {
      service(*event);
    }
    service(until);
  }
  void wait(Nanos duration) { run_until(now + duration); }

  // The bytes received since the last call.
  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = taken; i < rx.bytes.size(); ++i) bytes.push_back(rx.bytes[i].byte);
    taken = rx.bytes.size();
    return bytes;
  }

  // Sends, waits a while for the answers and returns them.
  std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& bytes,
                                     Nanos wait_for = 10 * ms) {
    send(bytes);
    wait(wait_for);
    return take();
  }

  LineSettings line = host_line();
  SimBoard board;
  Recorder rx;
  Nanos now = 0;
  Nanos line_free = 0;
  Nanos last_end = 0;

 private:
  void service(Nanos at) {
    now = at;
    rx.serviced_at = at;
    board.service(at, rx);
  }
  std::size_t taken = 0;
};

using Bytes = std::vector<std::uint8_t>;

using rom_frames::frame;
using rom_frames::load_header_f400;
using rom_frames::start_header_f400;

}  // namespace board::testing
