#include "platform/devices/pic.h"

namespace varnix::platform {

namespace {
constexpr std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
}  // namespace

std::uint8_t Pic8259::read(std::uint16_t port) const {
  if (port == pic::mask_port) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(std::uint16_t port, std::uint8_t value) {
  if (port == pic::mask_port) {
    imr_ = value;
    return;
  }
  if (value == pic::eoi_nonspecific) {
    end_of_interrupt();
  } else if ((value & 0xF8) == pic::eoi_specific) {
    isr_ &= static_cast<std::uint8_t>(~bit(value & 0x07));
  } else if (value == pic::read_irr || value == pic::read_isr) {
    read_isr_ = value == pic::read_isr;
  }
  // Initialisation words would reprogram the BIOS setup; nothing here sends them.
}

void Pic8259::request(int line) { irr_ |= bit(line); }

std::optional<int> Pic8259::deliverable() const {
  if ((irr_ & ~imr_) == 0) return std::nullopt;  // the common case, asked at every yield point
  for (int line = 0; line < pic::lines; ++line) {
    if (isr_ & bit(line)) return std::nullopt;  // this and every lower priority waits
    if ((irr_ & bit(line)) && !(imr_ & bit(line))) return line;
  }
  return std::nullopt;
}

void Pic8259::acknowledge(int line) {
  irr_ &= static_cast<std::uint8_t>(~bit(line));
  isr_ |= bit(line);
}

void Pic8259::end_of_interrupt() {
  for (int line = 0; line < pic::lines; ++line) {
    if (isr_ & bit(line)) {
      isr_ &= static_cast<std::uint8_t>(~bit(line));
      return;
    }
  }
}

}  // namespace varnix::platform
