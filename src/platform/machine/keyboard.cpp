/*
 * Moves key codes from the host terminal and from a time-ordered schedule into the BIOS key ring.
 * Each service call first reads the terminal into a backlog queue, then delivers that backlog,
 * then the scheduled keys that are due. The queries at the end tell a waiting program whether a
 * key can still arrive, judged from both queues and the end-of-input flags.
 */
#include "platform/machine/keyboard.h"

#include <string>
#include <utility>

namespace varnix::platform {

namespace {
constexpr Nanos host_key_check_interval = 1 * nanos_per_ms;
// Bytes of the host's input read ahead of the ring; more stay in stdin.
constexpr std::size_t host_key_backlog = 256;
}  // namespace

void Keyboard::attach_terminal(std::unique_ptr<HostTerminal> terminal) {
  terminal_ = std::move(terminal);
}

WaitHandle Keyboard::wait_descriptor() const {
  // A descriptor at end of file stays readable, so waiting on it after the end would wake each
  // wait at once.
  return terminal_ && !host_input_ended_ ? terminal_->descriptor() : no_wait_handle;
}

std::optional<Nanos> Keyboard::next_event() const {
  if (scheduled_.empty()) return std::nullopt;
  return scheduled_.begin()->first;
}

void Keyboard::service(Nanos now, BiosDataArea& bios) {
  read_host_keys(now);
  deliver(now, bios);
}

void Keyboard::read_host_keys(Nanos now) {
  // The limit is tested before the read only, so one read may carry the queue past it.
  if (!terminal_ || host_input_ended_ || host_keys_.size() >= host_key_backlog) return;
  // Without a readable signal the host is asked at most once per interval: a check at 5 ms puts
  // the next at 6 ms.
  if (!host_input_ready_ && now < next_host_check_) return;
  host_input_ready_ = false;
  next_host_check_ = now + host_key_check_interval;
  std::string keys;
  // Keys handed over by the read that reports the end are still queued below.
  if (!terminal_->read_keys(keys)) host_input_ended_ = true;
  for (char c : keys) host_keys_.push_back(static_cast<std::uint8_t>(c));
}

void Keyboard::deliver(Nanos now, BiosDataArea& bios) {
  // Host keys stay queued until the ring has room.
  while (!host_keys_.empty() && !bios.key_ring_full()) {
    bios.key_put(host_keys_.front());
    host_keys_.pop_front();
  }
  while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
    bios.key_put(scheduled_.begin()->second);  // dropped if the ring is full, as a key press
    scheduled_.erase(scheduled_.begin());
  }
}

bool Keyboard::keys_can_come() const {
  if (!scheduled_.empty() || !host_keys_.empty()) return true;
  // Without the host's input, nothing can push a key while the program waits.
  if (!terminal_) return false;
  return !input_ended_ && !host_input_ended_;
}

bool Keyboard::operator_keys_can_come(const BiosDataArea& bios) const {
  if (!bios.key_ring_empty() || !scheduled_.empty() || !host_keys_.empty()) return true;
  // Piped or redirected input does not count here, though keys_can_come() accepts it.
  return terminal_ && terminal_->is_terminal() && !input_ended_ && !host_input_ended_;
}

bool Keyboard::waits_for_host_input() const {
  return terminal_ && scheduled_.empty() && host_keys_.empty();
}

}  // namespace varnix::platform
