// termios2 lives in the kernel's headers, which cannot be mixed with the C
// library's <termios.h>: this file uses only the former.
#include "programs/varnix-board/pty_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cmath>

namespace board::pty {

using varnix::platform::LineSettings;
using varnix::platform::Parity;

namespace {

// A rate is this clock over a whole divisor: 57600 bit/s is divisor 2.
constexpr double divisor_clock = 115200.0;

struct StandardRate {
  speed_t code;
  unsigned rate;
};
constexpr StandardRate standard_rates[] = {
    {B50, 50},       {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

// Only the output rate is looked at. With BOTHER the number itself is in c_ospeed; otherwise the
// code is looked up in the table. The result is 0 for B0 and for codes outside the table, and
// get_line turns that into none.
unsigned rate_of(const termios2& tio) {
  const speed_t code = tio.c_cflag & CBAUD;
  if (code == BOTHER) return tio.c_ospeed;
  for (const StandardRate& standard : standard_rates) {
    if (standard.code == code) return standard.rate;
  }
  return 0;
}

Parity parity_of(const termios2& tio) {
  if ((tio.c_cflag & PARENB) == 0) return Parity::None;
  const bool odd = (tio.c_cflag & PARODD) != 0;
  // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark, clear for
  // space.
  if ((tio.c_cflag & CMSPAR) != 0) return odd ? Parity::Mark : Parity::Space;
  return odd ? Parity::Odd : Parity::Even;
}

tcflag_t parity_flags(Parity parity) {
  switch (parity) {
    case Parity::None:
      return 0;
    case Parity::Odd:
      return PARENB | PARODD;
    case Parity::Even:
      return PARENB;
    case Parity::Mark:
      return PARENB | PARODD | CMSPAR;
    case Parity::Space:
      return PARENB | CMSPAR;
  }
  return 0;
}

tcflag_t size_flag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

int data_bits_of(const termios2& tio) {
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

}  // namespace

// Starts from the terminal's present settings, so flags not named here keep their state.
bool set_line(int fd, const LineSettings& line) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Binary bytes must pass unchanged: ICRNL would turn 0Dh into 0Ah, and IXON would take 11h and
  // 13h as flow control.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The rate codes are bit fields, one for output and one for input (shifted by IBSHIFT). Both are
  // cleared first, since OR-ing BOTHER into an old code could leave a mixed one.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD |
                                        (CBAUD << IBSHIFT));
  tio.c_cflag |= size_flag(line.data_bits) | parity_flags(line.parity) | CREAD | CLOCAL | BOTHER |
                 (BOTHER << IBSHIFT);
  if (line.stop_bits == 2) tio.c_cflag |= CSTOPB;
  tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(std::lround(line.baud()));
  // A blocking read returns as soon as one byte is there, with no timer.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

std::optional<LineSettings> get_line(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  const unsigned rate = rate_of(tio);
  // Refused here because the rate is the divisor in the next step.
  if (rate == 0) return std::nullopt;
  // Rounds to the nearest divisor: 50000 bit/s gives 2.304, so 2, and the caller sees the format
  // of 57600. A rate of 300000 gives 0.384, so 0, and is refused; a rate of 1 would need 115200,
  // more than 16 bits hold.
  const long divisor = std::lround(divisor_clock / rate);
  if (divisor < 1 || divisor > 0xFFFF) return std::nullopt;
  LineSettings line;
  line.divisor = static_cast<std::uint16_t>(divisor);
  line.data_bits = static_cast<std::uint8_t>(data_bits_of(tio));
  line.parity = parity_of(tio);
  line.stop_bits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return line;
}

}  // namespace board::pty
