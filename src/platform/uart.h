#pragma once
// An 8250/16450 UART: the register set at base + 0..7, a transmitter of
// holding plus shift register that takes one character time per byte, and a
// receive FIFO that the line backend fills. The UART holds its backend and
// only calls it; received bytes come back through LineReceiver.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "platform/line_backend.h"
#include "platform/pic.h"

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

constexpr std::uint8_t ier_rda = 0x01;   // received data available
constexpr std::uint8_t ier_thre = 0x02;  // transmitter holding register empty
constexpr std::uint8_t ier_rls = 0x04;   // receiver line status
constexpr std::uint8_t ier_ms = 0x08;    // modem status
constexpr std::uint8_t ier_mask = 0x0F;

constexpr std::uint8_t iir_none = 0x01;         // no interrupt pending
constexpr std::uint8_t iir_line_status = 0x06;  // highest priority
constexpr std::uint8_t iir_rx_data = 0x04;
constexpr std::uint8_t iir_thre = 0x02;
constexpr std::uint8_t iir_modem_status = 0x00;  // lowest priority

constexpr std::uint8_t lcr_word_length = 0x03;  // data bits - 5
constexpr std::uint8_t lcr_stop = 0x04;         // 2 stop bits (1.5 with 5 data bits)
constexpr std::uint8_t lcr_parity_enable = 0x08;
constexpr std::uint8_t lcr_even_parity = 0x10;
constexpr std::uint8_t lcr_stick_parity = 0x20;
constexpr std::uint8_t lcr_dlab = 0x80;  // divisor latch access

constexpr std::uint8_t mcr_dtr = 0x01;
constexpr std::uint8_t mcr_rts = 0x02;
constexpr std::uint8_t mcr_out1 = 0x04;
constexpr std::uint8_t mcr_out2 = 0x08;  // gates the interrupt output to the 8259
constexpr std::uint8_t mcr_loop = 0x10;
constexpr std::uint8_t mcr_mask = 0x1F;

constexpr std::uint8_t lsr_dr = 0x01;    // data ready
constexpr std::uint8_t lsr_oe = 0x02;    // overrun error
constexpr std::uint8_t lsr_thre = 0x20;  // transmitter holding register empty
constexpr std::uint8_t lsr_temt = 0x40;  // transmitter empty (holding and shift)

constexpr std::uint8_t msr_cts = 0x10;
constexpr std::uint8_t msr_dsr = 0x20;
constexpr std::uint8_t msr_dcd = 0x80;

// Bytes the receive side holds before a new one is lost to an overrun: room
// for what a host device delivers while the program is busy elsewhere.
constexpr std::size_t rx_fifo_capacity = 4096;
}  // namespace uart

class Uart final : public LineReceiver {
 public:
  Uart(std::unique_ptr<LineBackend> backend, IrqLine irq);

  std::uint8_t read(std::uint16_t offset, Nanos now);
  void write(std::uint16_t offset, std::uint8_t value, Nanos now);

  // Moves the transmitter on to `now`, lets the backend deliver what has
  // arrived, and updates the interrupt output.
  void service(Nanos now);
  // The transmitter's next completion and the backend's next event.
  std::optional<Nanos> next_event() const;

  void receive(std::uint8_t byte, Nanos arrival) override;

  LineBackend& backend() const { return *backend_; }
  LineSettings line_settings() const;
  bool irq_output() const { return irq_.level(); }

 private:
  std::uint8_t interrupt_identification() const;
  void update_irq();
  void line_format_written(Nanos now);
  void write_thr(std::uint8_t value, Nanos now);
  void start_shift(std::uint8_t value, Nanos start);
  void advance_transmitter(Nanos now);
  std::uint8_t read_rbr();
  std::uint8_t line_status() const;

  std::unique_ptr<LineBackend> backend_;
  IrqLine irq_;

  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint8_t dll_ = 0;
  std::uint8_t dlm_ = 0;
  LineSettings configured_;

  std::optional<std::uint8_t> holding_;  // THR
  bool shifting_ = false;                // TSR busy
  Nanos shift_end_ = 0;
  bool thre_pending_ = false;  // THRE interrupt cause, cleared by IIR read or THR write

  std::deque<std::uint8_t> rx_fifo_;
  std::uint8_t rbr_ = 0;  // the last byte read stays in RBR
  bool overrun_ = false;
};

}  // namespace varnix::platform
