#pragma once
// Interrupt-driven driver of an 8250-family UART: open and close, the
// interrupt handler with its receive ring and one-wire echo suppression, byte
// transfer with 10-tick time-outs, and the link opening for the target.

#include <cstdint>

namespace varnix {

// 1, or -1..-7 (first failing check).
std::int16_t serial_open(char port, std::int16_t irq, std::int32_t baud, char parity,
                         char data_bits, char stop_bits, std::uint16_t rx_size,
                         std::uint8_t* rx_buffer, std::uint16_t tx_size, std::uint8_t* tx_buffer,
                         std::int16_t one_wire);
void serial_close();
void serial_save_state();
void serial_restore_state();

// port_index on success (the port chosen, for -pa), -1 on failure.
std::int16_t link_open(std::int16_t port_index, std::int16_t irq, std::int32_t baud,
                       std::int16_t no_bootstrap);
void link_close();

void serial_isr();
std::int16_t serial_put(std::int16_t byte);  // 0, -1 no port, -2 time-out
std::int16_t serial_get();                   // 0..255, -1 no port, -2 time-out
std::uint16_t serial_rx_available();
void serial_flush_rx();
void serial_flush_tx();
std::int16_t serial_set_dtr(std::int16_t on);
std::int16_t serial_set_rts(std::int16_t on);
std::int16_t key_waiting();

// Back to the state at program start (the record all zero).
void serial_records_reset();

}  // namespace varnix
