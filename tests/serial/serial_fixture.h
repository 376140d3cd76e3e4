#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/serial/scripted_line.h"
#include "varnix/serial/serial.h"
#include "varnix/serial/serial_port.h"
#include "varnix/settings/settings.h"
#include "varnix/timing/timing.h"

namespace varnix::testing {

// What open changes and close must put back, for one port and its vector.
struct PortState {
  std::uint8_t ier;
  std::uint8_t lcr;
  std::uint8_t mcr;
  std::uint8_t pic_mask;
  platform::InterruptHandler handler;
  bool operator==(const PortState&) const = default;
};

inline PortState port_state(std::uint16_t base, std::uint8_t vector) {
  return {platform::port_in(base + uart::ier), platform::port_in(base + uart::lcr),
          platform::port_in(base + uart::mcr), platform::port_in(pic::mask_port),
          platform::vector_get(vector)};
}

constexpr std::uint16_t com1_base = 0x3F8;
constexpr std::uint16_t com2_base = 0x2F8;
constexpr std::uint8_t com1_vector = 0x0C;
constexpr std::uint8_t com2_vector = 0x0B;

// A fresh virtual PC with no serial port, and every record as at program
// start.
class SerialMachineTest : public ::testing::Test {
 protected:
  SerialMachineTest() {
    timing_records_reset();
    serial_records_reset();
    common_records_reset();
  }

  ScriptedLine* attach(int index) {
    auto line = std::make_unique<ScriptedLine>();
    ScriptedLine* raw = line.get();
    machine.attach_serial(index, std::move(line));
    return raw;
  }

  std::int16_t open(char port, std::int32_t baud = 57600, std::int16_t irq = -1,
                    std::int16_t one_wire = 1, char parity = 'N', char data_bits = '8',
                    char stop_bits = '2') {
    return serial_open(port, irq, baud, parity, data_bits, stop_bits, sizeof rx, rx, sizeof tx, tx,
                       one_wire);
  }

  platform::Machine machine{platform::MachineConfig{}};
  platform::MachineBinding binding{machine};
  std::uint8_t rx[1024] = {};
  std::uint8_t tx[256] = {};
};

// COM2 wired to a scripted line, the tick hook installed as in a run.
class SerialTest : public SerialMachineTest {
 protected:
  SerialTest() : line(attach(1)) { timer_hook_install(); }

  ScriptedLine* line;
};

}  // namespace varnix::testing
