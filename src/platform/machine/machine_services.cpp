// The host services of the virtual PC: keyboard, speaker and memory blocks.

#include <cstdio>

#include "platform/machine/machine_core.h"
#include "platform/types/key_codes.h"

namespace varnix::platform {

namespace {
// How long a key wait on the virtual clock sleeps for the host's keyboard
// before it lets machine time move on again.
constexpr Nanos host_key_wait = 10 * nanos_per_ms;
}  // namespace

// --------------------------------------------------------------- keyboard

std::uint8_t MachineCore::key_read() {
  yield();
  if (bios.key_ring_empty() && keyboard.keys_can_come()) screen->show_before_wait();
  while (bios.key_ring_empty()) {
    if (!keyboard.keys_can_come()) {
      keyboard.note_ran_out();
      return key_escape;
    }
    const bool time_runs_ahead = clock.is_virtual() || line_lost();
    const WaitHandle keys = keyboard.wait_descriptor();
    if (time_runs_ahead && keyboard.waits_for_host_input() && keys != no_wait_handle)
      wait_on({keys}, host_key_wait);
    relax();
  }
  const auto key = static_cast<std::uint8_t>(*bios.key_take() & 0xFF);
  if (key == key_escape) keyboard.note_escape_taken();
  return key;
}

// ---------------------------------------------------------------- speaker

void MachineCore::tone(std::uint16_t hz) {
  yield();
  tones.push_back({now(), hz});
  if (hz != 0 && config.host_io) screen->bell();
}

// ------------------------------------------------------------ host's words

void MachineCore::host_report(std::string_view message) {
  host_reports.emplace_back(message);
  if (config.host_io)
    std::fprintf(stderr, "varnix: %.*s\n", static_cast<int>(message.size()), message.data());
}

// ----------------------------------------------------------------- memory

void* MachineCore::memory_alloc(std::uint32_t bytes) {
  yield();
  return memory.alloc(bytes);
}

void MachineCore::memory_release(void* block) {
  yield();
  memory.release(block);
}

}  // namespace varnix::platform
