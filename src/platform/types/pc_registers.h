#pragma once
// The PC's register map: the 8250 UART's registers and bits, the master 8259's
// ports and commands, and counter 0 of the 8253. The driver that programs the
// chips and the devices of the virtual PC both read it from here.

#include <cstdint>

namespace varnix::platform {

namespace uart {
// Register offsets from the base.
constexpr std::uint16_t rbr = 0;  // receiver buffer (read, DLAB 0)
constexpr std::uint16_t thr = 0;  // transmitter holding (write, DLAB 0)
constexpr std::uint16_t dll = 0;  // divisor latch low (DLAB 1)
constexpr std::uint16_t ier = 1;  // interrupt enable (DLAB 0)
constexpr std::uint16_t dlm = 1;  // divisor latch high (DLAB 1)
constexpr std::uint16_t iir = 2;  // interrupt identification (read)
constexpr std::uint16_t lcr = 3;  // line control
constexpr std::uint16_t mcr = 4;  // modem control
constexpr std::uint16_t lsr = 5;  // line status
constexpr std::uint16_t msr = 6;  // modem status
constexpr std::uint16_t scr = 7;  // scratch

constexpr std::uint8_t ier_none = 0x00;  // every cause disabled
constexpr std::uint8_t ier_rda = 0x01;   // received data available
constexpr std::uint8_t ier_thre = 0x02;  // transmitter holding register empty
constexpr std::uint8_t ier_rls = 0x04;   // receiver line status
constexpr std::uint8_t ier_ms = 0x08;    // modem status
constexpr std::uint8_t ier_mask = 0x0F;  // the bits the chip has

constexpr std::uint8_t iir_cause_mask = 0x07;    // pending flag and cause id
constexpr std::uint8_t iir_none = 0x01;          // no interrupt pending (bit 0 set)
constexpr std::uint8_t iir_id_mask = 0x06;       // which cause, when one is pending
constexpr std::uint8_t iir_line_status = 0x06;   // highest priority
constexpr std::uint8_t iir_rx_data = 0x04;       // received data available
constexpr std::uint8_t iir_thre = 0x02;          // transmitter holding register empty
constexpr std::uint8_t iir_modem_status = 0x00;  // lowest priority

constexpr std::uint8_t lcr_word_length = 0x03;    // data bits - 5
constexpr std::uint8_t lcr_stop = 0x04;           // 2 stop bits (1.5 with 5 data bits)
constexpr std::uint8_t lcr_parity_enable = 0x08;  // a parity bit is sent
constexpr std::uint8_t lcr_even_parity = 0x10;    // even, or space when stuck
constexpr std::uint8_t lcr_stick_parity = 0x20;   // mark or space parity
constexpr std::uint8_t lcr_dlab = 0x80;           // divisor latch access

constexpr std::uint8_t mcr_dtr = 0x01;   // data terminal ready
constexpr std::uint8_t mcr_rts = 0x02;   // request to send
constexpr std::uint8_t mcr_out1 = 0x04;  // user output 1, unconnected on the PC
constexpr std::uint8_t mcr_out2 = 0x08;  // gates the interrupt output to the 8259
constexpr std::uint8_t mcr_loop = 0x10;  // local loopback
constexpr std::uint8_t mcr_mask = 0x1F;  // the bits the chip has

constexpr std::uint8_t lsr_dr = 0x01;    // data ready
constexpr std::uint8_t lsr_oe = 0x02;    // overrun error
constexpr std::uint8_t lsr_thre = 0x20;  // transmitter holding register empty
constexpr std::uint8_t lsr_temt = 0x40;  // transmitter empty (holding and shift)

constexpr std::uint8_t msr_cts = 0x10;  // clear to send
constexpr std::uint8_t msr_dsr = 0x20;  // data set ready
constexpr std::uint8_t msr_dcd = 0x80;  // data carrier detect
}  // namespace uart

namespace pic {
constexpr std::uint16_t command_port = 0x20;    // OCW2 / OCW3, IRR or ISR when read
constexpr std::uint16_t mask_port = 0x21;       // interrupt mask register (OCW1)
constexpr std::uint8_t eoi_nonspecific = 0x20;  // OCW2: clear the highest in-service bit
constexpr std::uint8_t eoi_specific = 0x60;     // OCW2: | line, clear that line's bit
constexpr std::uint8_t read_irr = 0x0A;         // OCW3: port 20h reads IRR
constexpr std::uint8_t read_isr = 0x0B;         // OCW3: port 20h reads ISR
constexpr std::uint8_t first_vector = 0x08;     // line n is served through vector 08h + n
constexpr int lines = 8;                        // IRQ0 .. IRQ7
}  // namespace pic

namespace pit {
constexpr std::uint16_t counter0_port = 0x40;     // counter 0 data (the BIOS tick)
constexpr std::uint16_t counter1_port = 0x41;     // counter 1 data (memory refresh)
constexpr std::uint16_t counter2_port = 0x42;     // counter 2 data (speaker)
constexpr std::uint16_t command_port = 0x43;      // mode / latch commands
constexpr std::uint8_t latch_counter0 = 0x00;     // counter 0, counter latch command
constexpr std::int64_t input_hz = 1'193'182;      // counts per second
constexpr std::int64_t counts_per_tick = 65'536;  // reload 0: one IRQ0 per wrap
}  // namespace pit

}  // namespace varnix::platform
