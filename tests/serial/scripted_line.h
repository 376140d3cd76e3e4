#pragma once
// The wire side of a test UART: records what the driver sends and sets, and
// delivers bytes at chosen times, optionally echoing every sent byte as a
// joined one-wire line does.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/line/line_backend.h"

namespace varnix::testing {

class ScriptedLine : public platform::LineBackend {
 public:
  struct Sent {
    std::uint8_t byte;
    platform::Nanos start;
    platform::Nanos end;
  };
  struct ModemLines {
    bool dtr;
    bool rts;
    bool operator==(const ModemLines&) const = default;
  };

  bool echo = false;
  // Called after each sent byte (and its echo) is recorded.
  std::function<void(ScriptedLine&, const Sent&)> on_sent;

  std::vector<platform::LineSettings> configurations;
  std::vector<ModemLines> modem_changes;
  std::vector<Sent> sent;

  void send_at(platform::Nanos at, std::uint8_t byte) { pending_.emplace(at, byte); }
  // Bytes back to back at the line's character time, the first ending at `at`.
  void send_burst(platform::Nanos at, std::size_t count, std::uint8_t first = 0) {
    const platform::Nanos step = current().character_time();
    for (std::size_t i = 0; i < count; ++i)
      send_at(at + static_cast<platform::Nanos>(i) * step, static_cast<std::uint8_t>(first + i));
  }
  platform::LineSettings current() const {
    return configurations.empty() ? platform::LineSettings{} : configurations.back();
  }

  void configure(const platform::LineSettings& settings, platform::Nanos) override {
    configurations.push_back(settings);
  }
  void set_modem_lines(bool dtr, bool rts, platform::Nanos) override {
    modem_changes.push_back({dtr, rts});
  }
  void transmit(std::uint8_t byte, platform::Nanos start, platform::Nanos end) override {
    sent.push_back({byte, start, end});
    if (echo) send_at(end, byte);
    if (on_sent) on_sent(*this, sent.back());
  }
  void service(platform::Nanos now, platform::LineReceiver& rx) override {
    while (!pending_.empty() && pending_.begin()->first <= now) {
      const auto [at, byte] = *pending_.begin();
      pending_.erase(pending_.begin());
      rx.receive(byte, at);
    }
  }
  std::optional<platform::Nanos> next_event() const override {
    if (pending_.empty()) return std::nullopt;
    return pending_.begin()->first;
  }

 private:
  std::multimap<platform::Nanos, std::uint8_t> pending_;
};

}  // namespace varnix::testing
