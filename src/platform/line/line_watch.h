#pragma once
// What came back on the line, for saying why the other end did not answer.
// WatchedLine sits next to the device in the backend chain and tallies every
// byte each way, telling the echoes of a one-wire line (the bytes sent coming
// back in order) from everything else that arrived.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/line/forwarding_line.h"

namespace varnix::platform {

struct LineTally {
  std::uint32_t sent = 0;
  std::uint32_t echoes = 0;  // received bytes that were the bytes sent coming back, in order
  std::uint32_t others = 0;  // received bytes that were no echo
  std::vector<std::uint8_t> first_others;  // the first of them, in order (at most kept_others)
  // The first byte other than an echo that came after the last byte sent.
  std::optional<std::uint8_t> reply;

  static constexpr std::size_t kept_others = 8;
};

class LineWatch {
 public:
  // A new stage of the conversation: the tally starts from nothing.
  void restart();
  const LineTally& tally() const { return tally_; }

  // `end`: when the byte's last stop bit left; `arrival`: when a byte came.
  void sent(std::uint8_t byte, Nanos end);
  void received(std::uint8_t byte, Nanos arrival);

 private:
  struct Awaited {
    std::uint8_t byte;
    Nanos due_by;  // an echo later than this is no echo
  };
  LineTally tally_;
  std::deque<Awaited> awaited_;  // bytes sent whose echo has not come back, oldest first
};

class WatchedLine final : public ForwardingLine {
 public:
  // Both must be non-null; several lines may share one watch.
  WatchedLine(std::unique_ptr<LineBackend> inner, std::shared_ptr<LineWatch> watch);

  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, LineReceiver& rx) override;

 private:
  std::shared_ptr<LineWatch> watch_;
};

}  // namespace varnix::platform
