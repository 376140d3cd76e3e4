#pragma once
// The master 8259 in the state the BIOS leaves it: edge-triggered, fully
// nested priorities (line 0 highest), non-specific EOI.

#include <cstdint>
#include <optional>

#include "platform/types/pc_registers.h"

namespace varnix::platform {

namespace pic {
constexpr std::uint8_t bios_mask = 0xB8;  // timer, keyboard, cascade, floppy open
}  // namespace pic

class Pic8259 {
 public:
  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value);

  // A device's output rose: the request is latched until it is acknowledged.
  void request(int line);
  // The line the processor would be interrupted for now, if any: requested,
  // unmasked, and no line of equal or higher priority in service.
  std::optional<int> deliverable() const;
  void acknowledge(int line);
  void end_of_interrupt();

 private:
  std::uint8_t imr_ = pic::bios_mask;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  bool read_isr_ = false;
};

// One device's interrupt output, wired to a line of the 8259.
class IrqLine {
 public:
  IrqLine(Pic8259& pic, int line) : pic_(&pic), line_(line) {}
  void set(bool level) {
    if (level && !level_) pic_->request(line_);
    level_ = level;
  }
  bool level() const { return level_; }
  int line() const { return line_; }

 private:
  Pic8259* pic_;
  int line_;
  bool level_ = false;
};

}  // namespace varnix::platform
