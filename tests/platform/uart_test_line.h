/*
 * Plays the far end of a serial line from a script: a test queues bytes with arrive() and reads
 * the UART's calls back from the public vectors. service() hands over the bytes that are due,
 * stamped with their planned time rather than the current one, and next_event() names the next.
 * Both look only at the front of one queue.
 */
#pragma once
// A line backend that records what the UART tells it and delivers bytes at
// the times a test gives.

#include <deque>
#include <utility>
#include <vector>

#include "platform/line/line_backend.h"

namespace varnix::platform::testing {

class ScriptedLine : public LineBackend {
 public:
  struct Sent {
    std::uint8_t byte;
    Nanos start;
    Nanos end;
  };

  // Arrivals must be queued in time order; nothing sorts them.
  void arrive(Nanos at, std::uint8_t byte) { incoming_.emplace_back(at, byte); }

  void configure(const LineSettings& settings, Nanos) override { configs.push_back(settings); }
  void set_modem_lines(bool dtr, bool rts, Nanos) override { modem.emplace_back(dtr, rts); }
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override {
    sent.push_back({byte, start, end});
  }
  void service(Nanos now, LineReceiver& rx) override {
    while (!incoming_.empty() && incoming_.front().first <= now) {
      rx.receive(incoming_.front().second, incoming_.front().first);
      incoming_.pop_front();
    }
  }
  std::optional<Nanos> next_event() const override {
    if (incoming_.empty()) return std::nullopt;
    return incoming_.front().first;
  }

  std::vector<LineSettings> configs;
  std::vector<std::pair<bool, bool>> modem;
  std::vector<Sent> sent;

 private:
  std::deque<std::pair<Nanos, std::uint8_t>> incoming_;
};

}  // namespace varnix::platform::testing
