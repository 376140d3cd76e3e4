/*
 * Keeps bytes bound for the host in a queue ordered by arrival time, where the UART's bytes wait
 * for one another and mirrored bytes do not.
 */
#include "board/transmitter.h"

#include <algorithm>
#include <iterator>

namespace board::detail {

void Transmitter::send(std::uint8_t byte, Nanos earliest) {
  const Nanos start = std::max(earliest, free_at_);
  // The key is the character's end: with 10 ns characters, two sends at 0 arrive at 10 and 20.
  free_at_ = start + character_time_;
  queue_.emplace(free_at_, Byte{byte, true});
}

void Transmitter::mirror(std::uint8_t byte, Nanos at) { queue_.emplace(at, Byte{byte, false}); }

void Transmitter::cancel_after(Nanos at) {
  // A byte that ends exactly at `at` survives, and so do mirrored ones.
  for (auto it = queue_.upper_bound(at); it != queue_.end();) {
    it = it->second.from_uart ? queue_.erase(it) : std::next(it);
  }
  free_at_ = std::min(free_at_, at);
}

std::optional<Nanos> Transmitter::next_arrival() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first;
}

void Transmitter::deliver_next(varnix::platform::LineReceiver& rx) {
  const auto first = queue_.begin();
  const Nanos arrival = first->first;
  const std::uint8_t value = first->second.value;
  queue_.erase(first);
  rx.receive(value, arrival);
}

}  // namespace board::detail
