#include "platform/devices/uart.h"

#include <algorithm>

namespace varnix::platform {

using namespace uart;

Uart::Uart(std::unique_ptr<LineBackend> backend, IrqLine irq)
    : backend_(std::move(backend)), irq_(irq), configured_(line_settings()) {}

LineSettings Uart::line_settings() const {
  LineSettings s;
  s.divisor = static_cast<std::uint16_t>(dlm_ << 8 | dll_);
  s.data_bits = static_cast<std::uint8_t>(5 + (lcr_ & lcr_word_length));
  s.stop_bits = (lcr_ & lcr_stop) ? 2 : 1;
  if (!(lcr_ & lcr_parity_enable)) {
    s.parity = Parity::None;
  } else if (lcr_ & lcr_stick_parity) {
    s.parity = (lcr_ & lcr_even_parity) ? Parity::Space : Parity::Mark;
  } else {
    s.parity = (lcr_ & lcr_even_parity) ? Parity::Even : Parity::Odd;
  }
  return s;
}

std::uint8_t Uart::read(std::uint16_t offset, Nanos now) {
  advance_transmitter(now);
  const bool dlab = lcr_ & lcr_dlab;
  std::uint8_t value = 0xFF;
  switch (offset) {
    case rbr:
      value = dlab ? dll_ : read_rbr();
      break;
    case ier:
      value = dlab ? dlm_ : ier_;
      break;
    case iir:
      value = interrupt_identification();
      // Reading IIR while it reports THRE is what acknowledges that cause.
      if (value == iir_thre) thre_pending_ = false;
      break;
    case lcr:
      value = lcr_;
      break;
    case mcr:
      value = mcr_;
      break;
    case lsr:
      value = line_status();
      overrun_ = false;
      break;
    case msr:
      value = msr_cts | msr_dsr | msr_dcd;
      break;
    case scr:
      value = scr_;
      break;
    default:
      break;
  }
  update_irq();
  return value;
}

void Uart::write(std::uint16_t offset, std::uint8_t value, Nanos now) {
  advance_transmitter(now);
  const bool dlab = lcr_ & lcr_dlab;
  switch (offset) {
    case thr:
      if (dlab) {
        dll_ = value;
        line_format_written(now);
      } else {
        write_thr(value, now);
      }
      break;
    case ier:
      if (dlab) {
        dlm_ = value;
        line_format_written(now);
      } else {
        // Enabling THRE with the holding register empty raises it at once.
        if ((value & ier_thre) && !(ier_ & ier_thre) && !holding_) thre_pending_ = true;
        ier_ = value & ier_mask;
      }
      break;
    case lcr:
      lcr_ = value;
      line_format_written(now);
      break;
    case mcr: {
      const std::uint8_t old = mcr_;
      mcr_ = value & mcr_mask;
      if ((old ^ mcr_) & (mcr_dtr | mcr_rts))
        backend_->set_modem_lines(mcr_ & mcr_dtr, mcr_ & mcr_rts, now);
      break;
    }
    case scr:
      scr_ = value;
      break;
    default:
      break;  // IIR (no FIFO control on this chip), LSR and MSR take no writes
  }
  update_irq();
}

// A simulated line is served only when it has something due: on the virtual
// clock a busy-wait passes a yield point every microsecond. A host device's
// bytes come at any moment, so it is served at every yield point.
void Uart::service(Nanos now) {
  advance_transmitter(now);
  const std::optional<Nanos> due = backend_->next_event();
  if (backend_->wait_descriptor() != no_wait_handle || (due && *due <= now))
    backend_->service(now, *this);
  update_irq();
}

std::optional<Nanos> Uart::next_event() const {
  std::optional<Nanos> next = backend_->next_event();
  if (shifting_) next = next ? std::min(*next, shift_end_) : shift_end_;
  return next;
}

void Uart::receive(std::uint8_t byte, Nanos) {
  if (rx_fifo_.size() >= rx_fifo_capacity) {
    overrun_ = true;
  } else {
    rx_fifo_.push_back(byte);
  }
  update_irq();
}

std::uint8_t Uart::interrupt_identification() const {
  if ((ier_ & ier_rls) && overrun_) return iir_line_status;
  if ((ier_ & ier_rda) && !rx_fifo_.empty()) return iir_rx_data;
  if ((ier_ & ier_thre) && thre_pending_) return iir_thre;
  // The modem lines are fixed, so their deltas never set a modem status cause.
  return iir_none;
}

void Uart::update_irq() { irq_.set(interrupt_identification() != iir_none && (mcr_ & mcr_out2)); }

void Uart::line_format_written(Nanos now) {
  // While DLAB is set the program is still in the middle of setting the
  // speed (LCR 80h alone reads as 5 data bits); no byte can be sent then, so
  // the backend hears of the format once DLAB is cleared again.
  if (lcr_ & lcr_dlab) return;
  LineSettings settings = line_settings();
  if (settings == configured_) return;
  configured_ = settings;
  backend_->configure(settings, now);
}

void Uart::write_thr(std::uint8_t value, Nanos now) {
  thre_pending_ = false;
  if (!shifting_) {
    start_shift(value, now);
  } else {
    holding_ = value;  // a byte still waiting in THR is overwritten, as on the chip
  }
}

void Uart::start_shift(std::uint8_t value, Nanos start) {
  shifting_ = true;
  shift_end_ = start + configured_.character_time();
  thre_pending_ = true;
  backend_->transmit(value, start, shift_end_);
}

void Uart::advance_transmitter(Nanos now) {
  while (shifting_ && shift_end_ <= now) {
    shifting_ = false;
    if (holding_) {
      std::uint8_t next = *holding_;
      holding_.reset();
      start_shift(next, shift_end_);  // back to back, no gap between characters
    }
  }
}

std::uint8_t Uart::read_rbr() {
  if (!rx_fifo_.empty()) {
    rbr_ = rx_fifo_.front();
    rx_fifo_.pop_front();
  }
  return rbr_;
}

std::uint8_t Uart::line_status() const {
  std::uint8_t value = 0;
  if (!rx_fifo_.empty()) value |= lsr_dr;
  if (overrun_) value |= lsr_oe;
  if (!holding_) value |= lsr_thre;
  if (!holding_ && !shifting_) value |= lsr_temt;
  return value;
}

}  // namespace varnix::platform
