#include "platform/line/line_watch.h"

namespace varnix::platform {

namespace {

// An echo comes back within a character time or two, held back by a USB
// adapter's latency timer at most 16 ms; past the link's own wait for a byte
// (10 ticks) it could not count anyway. On a two-wire line nothing echoes,
// and a byte sent is not awaited for longer than this.
constexpr Nanos echo_window = 500'000'000;

class WatchingReceiver final : public LineReceiver {
 public:
  WatchingReceiver(LineReceiver& rx, LineWatch& watch) : rx_(rx), watch_(watch) {}
  void receive(std::uint8_t byte, Nanos arrival) override {
    watch_.received(byte, arrival);
    rx_.receive(byte, arrival);
  }

 private:
  LineReceiver& rx_;
  LineWatch& watch_;
};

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
    : inner_(std::move(inner)), watch_(std::move(watch)) {}

void WatchedLine::configure(const LineSettings& settings, Nanos now) {
  inner_->configure(settings, now);
}

void WatchedLine::set_modem_lines(bool dtr, bool rts, Nanos now) {
  inner_->set_modem_lines(dtr, rts, now);
}

void WatchedLine::transmit(std::uint8_t byte, Nanos start, Nanos end) {
  watch_->sent(byte, end);
  inner_->transmit(byte, start, end);
}

void WatchedLine::service(Nanos now, LineReceiver& rx) {
  WatchingReceiver watching(rx, *watch_);
  inner_->service(now, watching);
}

std::optional<Nanos> WatchedLine::next_event() const { return inner_->next_event(); }

int WatchedLine::wait_descriptor() const { return inner_->wait_descriptor(); }

}  // namespace varnix::platform
