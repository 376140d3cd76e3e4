// The link to the target: the port opened with the target's line format,
// with DTR and RTS raised for the bootstrap.

#include "varnix/serial/serial.h"
#include "varnix/serial/serial_port.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"

namespace varnix {

std::uint8_t link_rx_buffer[link_rx_size];
std::uint8_t link_tx_buffer[link_tx_size];

namespace {
// The target's line format: 8 data bits, no parity, 2 stop bits (LCR 07h).
constexpr char link_parity = 'N';
constexpr char link_data_bits = '8';
constexpr char link_stop_bits = '2';
constexpr std::int16_t link_failed = -1;
}  // namespace

std::int16_t link_first_present_port() {
  for (std::size_t i = 0; i < port_table.size(); ++i)
    if (platform::bios_read_word(port_table[i].bios_offset) != 0)
      return static_cast<std::int16_t>(i);
  return -1;
}

std::int16_t link_open(std::int16_t port_index, std::int16_t irq, std::int32_t baud,
                       std::int16_t no_bootstrap) {
  if (port_index < 0) port_index = link_first_present_port();
  verbose_print("\nУстановка COM%d (%ld) ... ", static_cast<std::int16_t>(port_index + 1), baud);
  const std::int16_t result = serial_open(
      static_cast<char>('1' + port_index), irq, baud, link_parity, link_data_bits, link_stop_bits,
      link_rx_size, link_rx_buffer, link_tx_size, link_tx_buffer, settings.one_wire);
  if (result <= 0) {
    verbose_print("неудалась(%d)\n", link_failed);
    return link_failed;
  }
  verbose_print("завершена (%d)\n", result);
  if (no_bootstrap == 0) {
    serial_set_dtr(1);
    serial_set_rts(1);
  }
  return port_index;
}

void link_close() {
  serial_set_rts(0);
  serial_set_dtr(0);
  serial_close();
}

}  // namespace varnix
