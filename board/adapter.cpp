/*
 * Bytes gather in held_, move to sent_ as a timestamped packet when the timer expires or the
 * packet fills, and leave through deliver(); receive() and deliver() both catch the timer up
 * first.
 */
#include "board/adapter.h"

namespace board::detail {

void AdapterReceiver::receive(std::uint8_t byte, Nanos arrival) {
  run_timer(arrival);
  held_.push_back(byte);
  if (held_.size() == packet_size) send_packet(arrival);
}

std::optional<Nanos> AdapterReceiver::next_packet() const {
  if (!sent_.empty()) return sent_.front().sent;
  if (!held_.empty()) return timer_start_ + latency_;
  return std::nullopt;
}

void AdapterReceiver::deliver(Nanos now, varnix::platform::LineReceiver& host) {
  run_timer(now);
  while (!sent_.empty() && sent_.front().sent <= now) {
    const Packet packet = std::move(sent_.front());
    sent_.pop_front();
    for (const std::uint8_t byte : packet.bytes) host.receive(byte, packet.sent);
  }
}

void AdapterReceiver::run_timer(Nanos until) {
  if (timer_start_ + latency_ > until) return;
  if (!held_.empty()) send_packet(timer_start_ + latency_);
  // Idle periods pass without anything to send: skip them whole.
  const Nanos idle_periods = (until - timer_start_) / latency_;
  // Advancing by whole periods keeps the timer's phase: with latency 1000, start 0 and a byte
  // held, until = 3500 sends at 1000 and leaves the start at 3000.
  timer_start_ += idle_periods * latency_;
}

void AdapterReceiver::send_packet(Nanos at) {
  sent_.push_back(Packet{at, std::move(held_)});
  held_.clear();
  timer_start_ = at;
}

}  // namespace board::detail
