// The interrupt handler with its receive ring and echo suppression, and the
// byte operations of the open port.

#include "varnix/serial/serial.h"
#include "varnix/serial/serial_port.h"
#include "varnix/timing/timing.h"

namespace varnix {

namespace {

using platform::port_in;
using platform::port_out;
constexpr auto relaxed = std::memory_order_relaxed;

std::int32_t ticks_now() { return tick_countdown.load(relaxed); }

// tick_countdown falls, so a wait begun at 500 has its deadline at 490 and is over once the count
// is 490 or less.
bool wait_expired() { return serial_port.deadline >= ticks_now(); }

void start_wait() { serial_port.deadline = ticks_now() - serial_wait_ticks; }

// Runs inside the interrupt and empties the UART before returning. The first read needs no status
// test, because the handler comes here only for a received-data cause.
void receive_waiting_bytes() {
  SerialPort& p = serial_port;
  do {
    const std::uint8_t byte = port_in(p.data_port);
    // In one-wire mode a sent byte comes back as received data; the flag drops exactly one byte.
    if (p.echo_pending.load(relaxed) != 0) {
      p.echo_pending.store(0, relaxed);
    } else {
      const std::uint16_t head = p.rx_head.load(relaxed);
      p.rx_buffer[head] = byte;
      p.rx_head.store(static_cast<std::uint16_t>((head + 1) & p.rx_mask), relaxed);
      p.rx_count.store(static_cast<std::uint16_t>(p.rx_count.load(relaxed) + 1), relaxed);
    }
  } while ((port_in(p.lsr_port) & uart::lsr_dr) != 0);
}

// The other MCR bits are kept, among them OUT2, without which the UART's interrupt does not reach
// the 8259 on a PC. A value of on other than 0 or 1 changes nothing yet still returns 1.
std::int16_t set_modem_bit(std::int16_t on, std::uint8_t bit) {
  if (serial_port.is_open == 0) return 0;
  const std::uint8_t mcr = port_in(serial_port.mcr_port);
  if (on == 1) port_out(serial_port.mcr_port, static_cast<std::uint8_t>(mcr | bit));
  if (on == 0) port_out(serial_port.mcr_port, static_cast<std::uint8_t>(mcr & ~bit));
  return 1;
}

}  // namespace

void serial_isr() {
  const SerialPort& p = serial_port;
  // Causes are served until none is left: the PC's 8259 inputs are edge-triggered, so one left
  // pending would hold the line up and no further interrupt would come.
  for (;;) {
    const std::uint8_t cause = port_in(p.iir_port) & uart::iir_cause_mask;
    if ((cause & uart::iir_none) != 0) break;
    switch (cause & uart::iir_id_mask) {
      case uart::iir_rx_data:
        receive_waiting_bytes();
        break;
      case uart::iir_line_status:
        port_in(p.lsr_port);
        break;
      case uart::iir_modem_status:
        port_in(p.msr_port);
        port_in(p.lsr_port);
        break;
      default:
        // Transmitter empty is never enabled; reading IIR has already
        // acknowledged it.
        break;
    }
  }
  // Without this the 8259 would hold back this line and those of lower priority.
  port_out(pic::command_port, pic::eoi_nonspecific);
}

std::int16_t serial_put(std::int16_t byte) {
  SerialPort& p = serial_port;
  if (p.is_open == 0) return serial_result::not_open;
  start_wait();
  // Each pass tests its condition before the clock, so a condition met at the
  // last moment still counts.
  while ((port_in(p.lsr_port) & (uart::lsr_thre | uart::lsr_temt)) == 0) {
    if (wait_expired()) return serial_result::timed_out;
    platform::cpu_relax();
  }
  // The previous byte's echo must be in first, as the flag can stand for one echo only.
  while (p.echo_pending.load(relaxed) != 0) {
    if (wait_expired()) return serial_result::timed_out;
    platform::cpu_relax();
  }
  // The flag goes up before the byte can come back as its own echo.
  platform::interrupts_off();
  if (p.one_wire_mode == 1) p.echo_pending.store(1, relaxed);
  port_out(p.data_port, static_cast<std::uint8_t>(byte & 0xFF));
  platform::interrupts_on();
  return serial_result::sent;
}

std::int16_t serial_get() {
  SerialPort& p = serial_port;
  if (p.is_open == 0) return serial_result::not_open;
  if (p.rx_count.load(relaxed) == 0) {
    start_wait();
    while (p.rx_count.load(relaxed) == 0) {
      if (wait_expired()) return serial_result::timed_out;
      platform::cpu_relax();
    }
  }
  // Must be indivisible: the handler may raise the count between a separate read and write, and
  // its byte would then drop out of the count.
  p.rx_count.fetch_sub(1, relaxed);
  const auto tail = static_cast<std::uint16_t>(p.rx_tail.load(relaxed) & p.rx_mask);
  const std::uint8_t byte = p.rx_buffer[tail];
  // Stored unmasked and masked by the next call, so 1024 in a ring of 1024 reads as 0.
  p.rx_tail.store(static_cast<std::uint16_t>(tail + 1), relaxed);
  return byte;
}

std::uint16_t serial_rx_available() {
  SerialPort& p = serial_port;
  if (p.is_open == 0) return 0;
  const std::uint16_t count = p.rx_count.load(relaxed);
  const auto size = static_cast<std::uint16_t>(p.rx_mask + 1);
  if (count <= size) return count;
  // More arrived than the ring holds: the oldest bytes are gone.
  p.rx_count.store(size, relaxed);
  return size;
}

void serial_flush_rx() {
  SerialPort& p = serial_port;
  if (p.is_open != 1) return;
  // With interrupts off, no byte can slip in between moving the tail and clearing the count and
  // leave the two disagreeing.
  platform::interrupts_off();
  p.rx_tail.store(p.rx_head.load(relaxed), relaxed);
  p.rx_count.store(0, relaxed);
  p.echo_pending.store(0, relaxed);
  platform::interrupts_on();
}

void serial_flush_tx() {
  SerialPort& p = serial_port;
  if (p.is_open != 1) return;
  platform::interrupts_off();
  p.tx_tail = p.tx_head;
  // An echo that never came would keep the next serial_put waiting until it timed out; clearing
  // the flag frees it.
  p.echo_pending.store(0, relaxed);
  platform::interrupts_on();
}

std::int16_t serial_set_dtr(std::int16_t on) { return set_modem_bit(on, uart::mcr_dtr); }
std::int16_t serial_set_rts(std::int16_t on) { return set_modem_bit(on, uart::mcr_rts); }

std::int16_t key_waiting() {
  const SerialPort& p = serial_port;
  // The BIOS ring is empty when head equals tail. serial_open sets both offsets.
  return platform::bios_read_word(p.kbd_tail) != platform::bios_read_word(p.kbd_head) ? 1 : 0;
}

}  // namespace varnix
