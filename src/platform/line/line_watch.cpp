#include "platform/line/line_watch.h"

#include "platform/line/wire_time_echo.h"

namespace varnix::platform {

namespace {

// An echo comes at once, or held back by a USB adapter's latency timer; one
// later than the link's own wait for it could not count as an echo anyway. On
// a two-wire line nothing echoes, and no byte sent is awaited for longer.
constexpr Nanos echo_window = wire_echo::echo_wait;

}  // namespace

void LineWatch::restart() {
  tally_ = LineTally{};
  awaited_.clear();
}

void LineWatch::sent(std::uint8_t byte, Nanos end) {
  ++tally_.sent;
  tally_.reply.reset();
  awaited_.push_back({byte, end + echo_window});
}

void LineWatch::received(std::uint8_t byte, Nanos arrival) {
  while (!awaited_.empty() && awaited_.front().due_by < arrival) awaited_.pop_front();
  if (!awaited_.empty() && awaited_.front().byte == byte) {
    ++tally_.echoes;
    awaited_.pop_front();
    return;
  }
  // An answer, a stray or a garbled byte; the echoes still due may come
  // after it (a chip that answers before the echo of the last byte is in).
  ++tally_.others;
  if (tally_.first_others.size() < LineTally::kept_others) tally_.first_others.push_back(byte);
  if (!tally_.reply) tally_.reply = byte;
}

WatchedLine::WatchedLine(std::unique_ptr<LineBackend> inner, std::shared_ptr<LineWatch> watch)
    : ForwardingLine(std::move(inner)), watch_(std::move(watch)) {}

void WatchedLine::transmit(std::uint8_t byte, Nanos start, Nanos end) {
  watch_->sent(byte, end);
  ForwardingLine::transmit(byte, start, end);
}

void WatchedLine::service(Nanos now, LineReceiver& rx) {
  LookingReceiver watching(
      rx, [this](std::uint8_t byte, Nanos arrival) { watch_->received(byte, arrival); });
  ForwardingLine::service(now, watching);
}

}  // namespace varnix::platform
