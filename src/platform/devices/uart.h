#pragma once
// An 8250/16450 UART: the register set at base + 0..7, a transmitter of
// holding plus shift register that takes one character time per byte, and a
// receive FIFO that the line backend fills. The UART holds its backend and
// only calls it; received bytes come back through LineReceiver.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "platform/devices/pic.h"
#include "platform/line/line_backend.h"
#include "platform/types/pc_registers.h"

namespace varnix::platform {

namespace uart {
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
