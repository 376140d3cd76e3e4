// Opening and closing the port: argument checks, register programming, the
// interrupt hook, and putting everything back.

#include <bit>

#include "varnix/serial/serial.h"
#include "varnix/serial/serial_port.h"

namespace varnix {

SerialPort serial_port;

namespace {

using platform::port_in;
using platform::port_out;

struct LineChoice {
  std::uint16_t base;
  std::uint8_t line;
};

std::optional<LineChoice> resolve_port(char port) {
  const int index = port - '1';
  if (index < 0 || index >= static_cast<int>(port_table.size())) return std::nullopt;
  const auto i = static_cast<std::size_t>(index);
  const std::uint16_t word = platform::bios_read_word(port_table[i].bios_offset);
  return LineChoice{port_base(i, word), port_line(i, word)};
}

// Must run before serial_save_state and program_uart, which reach the UART through these fields.
void set_register_addresses(std::uint16_t base) {
  serial_port.data_port = base + uart::rbr;
  serial_port.ier_port = base + uart::ier;
  serial_port.iir_port = base + uart::iir;
  serial_port.lcr_port = base + uart::lcr;
  serial_port.mcr_port = base + uart::mcr;
  serial_port.lsr_port = base + uart::lsr;
  serial_port.msr_port = base + uart::msr;
}

// Interrupts stay on: IER is 00h from the first write, and the line is still
// masked at the 8259 until the hook.
void program_uart(std::uint16_t divisor, std::uint8_t lcr) {
  const SerialPort& p = serial_port;
  port_out(p.ier_port, uart::ier_none);
  // DLAB turns the data and IER addresses into the two halves of the divisor: 110 baud has 1047 =
  // 0417h, so 17h goes to the low half and 04h to the high one.
  port_out(p.lcr_port, uart::lcr_dlab);
  port_out(p.data_port, static_cast<std::uint8_t>(divisor & 0xFF));
  port_out(p.ier_port, static_cast<std::uint8_t>(divisor >> 8));
  // The line codes never set bit 7, so this also turns DLAB off, and the accesses below reach the
  // data register and IER again. 8 data bits, no parity and 2 stop bits give 07h.
  port_out(p.lcr_port, lcr);
  // Reading these clears any condition left pending from before.
  port_in(p.iir_port);
  port_in(p.lsr_port);
  port_in(p.data_port);
  port_in(p.msr_port);
  // On the PC, OUT2 connects the UART's interrupt output to the 8259; DTR and RTS stay as they
  // were.
  port_out(p.mcr_port, static_cast<std::uint8_t>(port_in(p.mcr_port) | uart::mcr_out2));
  port_out(p.ier_port, uart::ier_rda);
}

void hook_line(std::uint8_t mask_bit) {
  serial_port.saved_vector = platform::vector_get(static_cast<std::uint8_t>(serial_port.vector));
  // The vector is set before the line is unmasked, so that the first interrupt already finds
  // serial_isr.
  platform::interrupts_off();
  platform::vector_set(static_cast<std::uint8_t>(serial_port.vector), serial_isr);
  // Read afresh: the mask may have changed since serial_save_state.
  serial_port.mask_before_hook = port_in(pic::mask_port);
  port_out(pic::mask_port, static_cast<std::uint8_t>(serial_port.mask_before_hook & ~mask_bit));
  platform::interrupts_on();
}

}  // namespace

// The first check to fail gives the result, and the new port's registers are written only when all
// have passed. A port already open is closed before any check, so a failed call leaves none open.
// The buffers stay the caller's and must outlive the open port.
std::int16_t serial_open(char port, std::int16_t irq, std::int32_t baud, char parity,
                         char data_bits, char stop_bits, std::uint16_t rx_size,
                         std::uint8_t* rx_buffer, std::uint16_t tx_size, std::uint8_t* tx_buffer,
                         std::int16_t one_wire) {
  if (serial_port.is_open == 1) serial_close();

  // A size of 0 is no power of two: a ring needs at least one byte.
  if (!std::has_single_bit(rx_size)) return serial_result::bad_rx_ring;
  // A power of two less one has all its low bits set, so an AND wraps an index: 1024 gives 03FFh.
  serial_port.rx_mask = static_cast<std::uint16_t>(rx_size - 1);
  serial_port.rx_buffer = rx_buffer;
  if (rx_buffer == nullptr) return serial_result::bad_rx_ring;
  if (!std::has_single_bit(tx_size)) return serial_result::bad_tx_ring;
  serial_port.tx_mask = static_cast<std::uint16_t>(tx_size - 1);
  serial_port.tx_buffer = tx_buffer;
  if (tx_buffer == nullptr) return serial_result::bad_tx_ring;
  serial_port.rx_head.store(0, std::memory_order_relaxed);
  serial_port.rx_tail.store(0, std::memory_order_relaxed);
  serial_port.tx_head = 0;
  serial_port.tx_tail = 0;

  const std::optional<LineChoice> choice = resolve_port(port);
  if (!choice) return serial_result::bad_port;
  const auto parity_bits = line_code(parity_table, parity);
  if (!parity_bits) return serial_result::bad_parity;
  const auto data_bits_code = line_code(data_bits_table, data_bits);
  if (!data_bits_code) return serial_result::bad_data_bits;
  const auto stop_bits_code = line_code(stop_bits_table, stop_bits);
  if (!stop_bits_code) return serial_result::bad_stop_bits;
  set_register_addresses(choice->base);
  const std::optional<std::uint16_t> divisor = baud_divisor(baud);
  if (!divisor) return serial_result::bad_baud;

  serial_port.one_wire_mode = one_wire != 0 ? 1 : 0;
  std::uint8_t line = choice->line;
  // An irq of 0 to 7 overrides the port's own line; -1 or 8 leaves it.
  if (irq >= 0 && irq < static_cast<std::int16_t>(pic_lines)) line = static_cast<std::uint8_t>(irq);
  serial_port.vector = irq_vector_table[line];

  // Must precede program_uart, which overwrites IER, LCR and MCR.
  serial_save_state();
  program_uart(*divisor,
               static_cast<std::uint8_t>(*parity_bits | *data_bits_code | *stop_bits_code));
  hook_line(irq_mask_table[line]);

  serial_port.rx_count.store(0, std::memory_order_relaxed);
  serial_port.is_open = 1;
  serial_port.kbd_head = platform::bios::keyboard_head;
  serial_port.kbd_tail = platform::bios::keyboard_tail;
  return serial_result::opened;
}

void serial_save_state() {
  platform::interrupts_off();
  serial_port.saved_pic_mask = port_in(pic::mask_port);
  serial_port.saved_ier = port_in(serial_port.ier_port);
  serial_port.saved_lcr = port_in(serial_port.lcr_port);
  serial_port.saved_mcr = port_in(serial_port.mcr_port);
  platform::interrupts_on();
}

void serial_restore_state() {
  platform::interrupts_off();
  port_out(pic::mask_port, serial_port.saved_pic_mask);
  // IER goes before LCR: program_uart left DLAB off, while the saved LCR may turn it on, and this
  // address would then be the divisor's.
  port_out(serial_port.ier_port, serial_port.saved_ier);
  port_out(serial_port.lcr_port, serial_port.saved_lcr);
  port_out(serial_port.mcr_port, serial_port.saved_mcr);
  platform::interrupts_on();
}

void serial_close() {
  if (serial_port.is_open == 0) return;
  platform::interrupts_off();
  // The mask goes back before the vector, so that a line masked before the hook is closed again
  // while serial_isr is still in place.
  port_out(pic::mask_port, serial_port.mask_before_hook);
  // An empty vector is put back too: the handler must not stay reachable
  // once the port is closed.
  platform::vector_set(static_cast<std::uint8_t>(serial_port.vector), serial_port.saved_vector);
  platform::interrupts_on();
  serial_restore_state();
  serial_port.is_open = 0;
}

// Fields are set one by one because a record with atomics cannot be assigned. No hardware is
// touched: an open port must go through serial_close first, or the vector would still lead to
// serial_isr with its addresses and buffer cleared.
void serial_records_reset() {
  SerialPort& p = serial_port;
  p.is_open = 0;
  p.one_wire_mode = 0;
  p.echo_pending.store(0, std::memory_order_relaxed);
  p.deadline = 0;
  p.data_port = p.ier_port = p.iir_port = p.lcr_port = p.mcr_port = p.lsr_port = p.msr_port = 0;
  p.vector = 0;
  p.saved_vector = nullptr;
  p.mask_before_hook = p.saved_pic_mask = p.saved_ier = p.saved_lcr = p.saved_mcr = 0;
  p.rx_buffer = nullptr;
  p.rx_mask = 0;
  p.rx_head.store(0, std::memory_order_relaxed);
  p.rx_tail.store(0, std::memory_order_relaxed);
  p.rx_count.store(0, std::memory_order_relaxed);
  p.tx_buffer = nullptr;
  p.tx_mask = p.tx_head = p.tx_tail = 0;
  p.kbd_head = p.kbd_tail = 0;
}

}  // namespace varnix
