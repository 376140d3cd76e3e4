#pragma once
// A fresh virtual PC on the virtual clock, bound for the test's lifetime.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/machine/machine.h"
#include "platform/machine/machine_core.h"
#include "platform/platform.h"

namespace varnix::platform::testing {

class MachineTest : public ::testing::Test {
 protected:
  Machine machine;
  MachineBinding binding{machine};

  void run_to(Nanos t) { machine.core().run_until(t); }

  static std::uint16_t read_counter0() {
    port_out(pit::command_port, pit::latch_counter0);
    std::uint8_t low = port_in(pit::counter0_port);
    std::uint8_t high = port_in(pit::counter0_port);
    return static_cast<std::uint16_t>(low | high << 8);
  }
  static std::uint32_t bios_ticks() { return bios_read_dword(bios::tick_count); }
};

// The instant of the k-th timer tick, worked out apart from the machine's own
// arithmetic: the first nanosecond at which k x 65536 counts of 1193182 Hz
// have gone by.
inline Nanos tick_instant(std::int64_t k) {
  const long double exact = static_cast<long double>(k) * 65536.0L * 1e9L / 1193182.0L;
  Nanos t = static_cast<Nanos>(exact);
  while (static_cast<long double>(t) * 1193182.0L < static_cast<long double>(k) * 65536.0L * 1e9L)
    ++t;
  return t;
}

}  // namespace varnix::platform::testing
