// The host services of the virtual PC: keyboard, speaker and memory blocks.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/machine/machine_impl.h"
#include "platform/types/key_codes.h"

namespace varnix::platform {

namespace {
constexpr Nanos host_key_check_interval = 1 * nanos_per_ms;
// How long a key wait on the virtual clock sleeps for the host's keyboard
// before it lets machine time move on again.
constexpr int host_key_wait_ms = 10;
// Bytes of the host's input read ahead of the ring; more stay in stdin.
constexpr std::size_t host_key_backlog = 256;
}  // namespace

// --------------------------------------------------------------- keyboard

void Machine::Impl::deliver_keys(Nanos t) {
  while (!host_keys.empty() && !bios.key_ring_full()) {
    bios.key_put(host_keys.front());
    host_keys.pop_front();
  }
  while (!scheduled_keys.empty() && scheduled_keys.begin()->first <= t) {
    bios.key_put(scheduled_keys.begin()->second);  // dropped if the ring is full, as a key press
    scheduled_keys.erase(scheduled_keys.begin());
  }
}

void Machine::Impl::read_host_keys(Nanos t) {
  if (!terminal || host_input_ended || host_keys.size() >= host_key_backlog) return;
  if (!host_input_ready && t < next_host_check) return;
  host_input_ready = false;
  next_host_check = t + host_key_check_interval;
  std::string keys;
  if (!terminal->read_keys(keys)) host_input_ended = true;
  for (char c : keys) host_keys.push_back(static_cast<std::uint8_t>(c));
}

bool Machine::Impl::keys_can_come() const {
  if (!scheduled_keys.empty() || !host_keys.empty()) return true;
  // Without the host's input, nothing can push a key while the program waits.
  if (!terminal) return false;
  return !input_ended && !host_input_ended;
}

bool Machine::Impl::operator_keys_can_come() const {
  if (!bios.key_ring_empty() || !scheduled_keys.empty() || !host_keys.empty()) return true;
  return terminal && terminal->is_terminal() && !input_ended && !host_input_ended;
}

std::uint8_t Machine::Impl::key_read() {
  yield();
  while (bios.key_ring_empty()) {
    if (!keys_can_come()) {
      input_ran_out = true;
      return key_escape;
    }
    const bool time_runs_ahead = clock.is_virtual() || line_lost();
    if (terminal && time_runs_ahead && scheduled_keys.empty() && host_keys.empty()) {
      pollfd fd{terminal->descriptor(), POLLIN, 0};
      if (fd.fd >= 0 && poll(&fd, 1, host_key_wait_ms) > 0) host_input_ready = true;
    }
    relax();
  }
  return static_cast<std::uint8_t>(*bios.key_take() & 0xFF);
}

// ---------------------------------------------------------------- speaker

void Machine::Impl::tone(std::uint16_t hz) {
  yield();
  tones.push_back({now(), hz});
  if (hz != 0 && config.host_io) screen->bell();
}

// ------------------------------------------------------------ host's words

void Machine::Impl::host_report(std::string_view message) {
  host_reports.emplace_back(message);
  if (config.host_io)
    std::fprintf(stderr, "varnix: %.*s\n", static_cast<int>(message.size()), message.data());
}

// ----------------------------------------------------------------- memory

void* Machine::Impl::memory_alloc(std::uint32_t bytes) {
  yield();
  if (memory_limit >= 0 && memory_used + bytes > static_cast<std::uint64_t>(memory_limit))
    return nullptr;
  void* block = std::malloc(std::max<std::uint32_t>(bytes, 1));
  if (block == nullptr) return nullptr;
  blocks.emplace(block, bytes);
  memory_used += bytes;
  return block;
}

void Machine::Impl::memory_release(void* block) {
  yield();
  auto it = blocks.find(block);
  if (it == blocks.end()) return;  // null, or not a block of this machine
  memory_used -= it->second;
  std::free(it->first);
  blocks.erase(it);
}

std::int32_t Machine::Impl::memory_free_bytes() const {
  constexpr std::int64_t cap = std::numeric_limits<std::int32_t>::max();
  std::int64_t free_bytes = 0;
  if (memory_limit >= 0) {
    free_bytes = memory_limit - static_cast<std::int64_t>(memory_used);
  } else {
    free_bytes = static_cast<std::int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(free_bytes, 0, cap));
}

}  // namespace varnix::platform
