#include "platform/host/host_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

// Linux sets any rate through termios2 (BOTHER); its header cannot live beside
// <termios.h>, so on Linux the whole adapter speaks termios2 ioctls only.
#if defined(__linux__)
#include <asm/termbits.h>
#include <linux/serial.h>
#else
#include <termios.h>
#endif

#include "platform/types/file_descriptor.h"

namespace varnix::platform {

namespace {

// A UART receiver samples mid-bit; beyond about 2 % the last bits of an 11-bit
// character fall outside their cell, so a device rate further off than this is
// not the rate that was asked for.
constexpr auto drain_limit = std::chrono::milliseconds(500);
constexpr auto drain_poll = std::chrono::milliseconds(5);
constexpr Nanos default_retry = 1'000'000;  // 1 ms, before any rate is set
constexpr std::size_t read_chunk = 256;
// A read of a tty costs microseconds in the kernel, and the machine passes a
// yield point every microsecond or two while it polls. Bytes come no faster
// than one a character time (87 us at 115200 bit/s), so looking this often
// loses nothing and keeps the reads out of the way of the program's own timing.
constexpr Nanos read_interval = 20'000;
// A line carries one character per character time at most; reading a device
// a little faster than that leaves room for clock differences and holds a
// flooding one (a pty has no rate of its own) to what a line could carry.
constexpr Nanos pace_numerator = 7;
constexpr Nanos pace_denominator = 8;

#if defined(__linux__)
using Termios = struct termios2;

bool read_termios(int fd, Termios& t) { return ::ioctl(fd, TCGETS2, &t) == 0; }
bool write_termios(int fd, const Termios& t) { return ::ioctl(fd, TCSETS2, &t) == 0; }

void set_rate(Termios& t, std::uint32_t rate) {
  // CIBAUD zero: the input rate follows the output rate.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
  t.c_cflag |= BOTHER;
  t.c_ospeed = rate;
  t.c_ispeed = rate;
}
std::uint32_t rate_of(const Termios& t) { return t.c_ospeed; }
#else
using Termios = struct termios;
bool read_termios(int fd, Termios& t) { return ::tcgetattr(fd, &t) == 0; }
bool write_termios(int fd, const Termios& t) { return ::tcsetattr(fd, TCSANOW, &t) == 0; }
// The BSDs take the rate itself as the speed value.
void set_rate(Termios& t, std::uint32_t rate) { ::cfsetspeed(&t, static_cast<speed_t>(rate)); }
std::uint32_t rate_of(const Termios& t) { return static_cast<std::uint32_t>(::cfgetospeed(&t)); }
#endif

#if defined(CMSPAR)
constexpr tcflag_t parity_flag_mask = PARENB | PARODD | CMSPAR;
#else
constexpr tcflag_t parity_flag_mask = PARENB | PARODD;
#endif
constexpr tcflag_t format_flag_mask = CSIZE | CSTOPB | parity_flag_mask;

void make_raw(Termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

std::optional<tcflag_t> size_bits(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return std::nullopt;
  }
}

std::optional<tcflag_t> parity_bits(Parity parity) {
  switch (parity) {
    case Parity::None:
      return tcflag_t{0};
    case Parity::Odd:
      return static_cast<tcflag_t>(PARENB | PARODD);
    case Parity::Even:
      return static_cast<tcflag_t>(PARENB);
#if defined(CMSPAR)
    case Parity::Mark:
      return static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    case Parity::Space:
      return static_cast<tcflag_t>(PARENB | CMSPAR);
#endif
    default:
      return std::nullopt;
  }
}

bool no_modem_lines(int error_number) { return error_number == EINVAL || error_number == ENOTTY; }

std::string errno_text(int error_number) { return std::strerror(error_number); }

OpenFailure open_failure_kind(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFailure::NoDevice;
    case EACCES:
    case EPERM:
      return OpenFailure::NoPermission;
    case EBUSY:
      return OpenFailure::InUse;
    default:
      return OpenFailure::Other;
  }
}

}  // namespace

struct HostSerialBackend::Saved {
  Termios termios{};
  std::optional<int> modem_lines;  // TIOCM_* bits; nullopt: the device has none
  bool was_exclusive = false;
#if defined(__linux__)
  bool set_low_latency = false;  // ASYNC_LOW_LATENCY was ours: clear it again on close
#endif
};

namespace {

bool take_exclusively(int fd, bool& was_exclusive) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
#if defined(TIOCGEXCL)
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0) was_exclusive = exclusive != 0;
#endif
  ::ioctl(fd, TIOCEXCL);
  return true;
}

#if defined(__linux__)
// On USB adapters the low-latency flag shortens the adapter's receive timer,
// which otherwise holds back every one-wire echo by up to 16 ms. Devices
// without it (a pty) are left as they are.
bool ask_low_latency(int fd) {
  struct serial_struct serial {};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 ||
      (serial.flags & static_cast<int>(ASYNC_LOW_LATENCY)))
    return false;
  serial.flags |= static_cast<int>(ASYNC_LOW_LATENCY);
  return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void clear_low_latency(int fd) {
  struct serial_struct serial {};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
  ::ioctl(fd, TIOCSSERIAL, &serial);
}
#endif

}  // namespace

std::unique_ptr<HostSerialBackend> HostSerialBackend::open(const std::string& path,
                                                           std::string& error) {
  OpenError failure;
  auto backend = open(path, failure);
  if (!backend) error = failure.text;
  return backend;
}

std::unique_ptr<HostSerialBackend> HostSerialBackend::open(const std::string& path,
                                                           OpenError& error) {
  // Every failed step below closes the descriptor; success hands it on.
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    const int why = errno;
    error = why == EBUSY
                ? OpenError{OpenFailure::InUse, path + " is in use by another program"}
                : OpenError{open_failure_kind(why), "cannot open " + path + ": " + errno_text(why)};
    return nullptr;
  }
  auto saved = std::make_unique<Saved>();
  if (!read_termios(fd.get(), saved->termios)) {
    error = errno == ENOTTY ? OpenError{OpenFailure::NotSerial, path + " is not a serial device"}
                            : OpenError{OpenFailure::Other, "cannot read the settings of " + path +
                                                                ": " + errno_text(errno)};
    return nullptr;
  }
  if (!take_exclusively(fd.get(), saved->was_exclusive)) {
    error = errno == EWOULDBLOCK
                ? OpenError{OpenFailure::InUse, path + " is in use by another program"}
                : OpenError{OpenFailure::Other, "cannot lock " + path + ": " + errno_text(errno)};
    return nullptr;
  }
  int lines = 0;
  if (::ioctl(fd.get(), TIOCMGET, &lines) == 0) saved->modem_lines = lines;
  Termios raw = saved->termios;
  make_raw(raw);
  if (!write_termios(fd.get(), raw)) {
    error = {OpenFailure::Other, "cannot set " + path + " to raw mode: " + errno_text(errno)};
    if (!saved->was_exclusive) ::ioctl(fd.get(), TIOCNXCL);
    return nullptr;
  }
#if defined(__linux__)
  saved->set_low_latency = ask_low_latency(fd.get());
#endif
  return std::unique_ptr<HostSerialBackend>(
      new HostSerialBackend(path, fd.release(), std::move(saved)));
}

HostSerialBackend::HostSerialBackend(std::string path, int fd, std::unique_ptr<Saved> saved)
    : path_(std::move(path)), fd_(fd), saved_(std::move(saved)) {}

HostSerialBackend::~HostSerialBackend() { close(); }

void HostSerialBackend::close() {
  if (fd_ < 0) return;
  if (!device_lost_) {
    drain_briefly();
    restore_device();
  }
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  output_.clear();
}

void HostSerialBackend::drain_briefly() {
  const auto give_up = std::chrono::steady_clock::now() + drain_limit;
  while (!output_.empty() && !device_lost_ && std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(drain_poll.count()));
    flush_output();
  }
  // tcdrain could wait forever on a stuck adapter; watch the queue instead.
  int queued = 0;
  while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(drain_poll);
  }
}

void HostSerialBackend::restore_device() {
  put_back_line();
#if defined(__linux__)
  if (saved_->set_low_latency) clear_low_latency(fd_);
#endif
  if (!saved_->was_exclusive) ::ioctl(fd_, TIOCNXCL);
}

void HostSerialBackend::put_back_line() {
  if (saved_->modem_lines) {
    const int dtr_rts = (TIOCM_DTR | TIOCM_RTS) & ~kept_lines_;
    int up = *saved_->modem_lines & dtr_rts;
    int down = ~*saved_->modem_lines & dtr_rts;
    if (up) ::ioctl(fd_, TIOCMBIS, &up);
    if (down) ::ioctl(fd_, TIOCMBIC, &down);
  }
  if (!write_termios(fd_, saved_->termios)) fail("cannot put back the settings of " + path_, errno);
}

// The device stays ours (lock and exclusive use) while the process is
// stopped, so nobody else takes it in the middle of the run.
void HostSerialBackend::suspend() {
  if (fd_ < 0 || device_lost_ || suspended_) return;
  suspended_ = true;
  put_back_line();
}

void HostSerialBackend::resume() {
  if (!std::exchange(suspended_, false) || fd_ < 0 || device_lost_) return;
  Termios raw = saved_->termios;
  make_raw(raw);
  if (!write_termios(fd_, raw)) return fail("cannot set " + path_ + " to raw mode", errno);
  if (settings_) unmet_format_ = apply(*settings_);
  if (modem_lines_) set_modem_lines(modem_lines_->first, modem_lines_->second, 0);
}

void HostSerialBackend::set_error_sink(ErrorSink sink) { sink_ = std::move(sink); }

void HostSerialBackend::report(const std::string& message) {
  if (sink_) {
    sink_(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void HostSerialBackend::fail(const std::string& what, int error_number) {
  report(what + ": " + errno_text(error_number));
}

void HostSerialBackend::lose(const std::string& what, int error_number) {
  device_lost_ = true;
  output_.clear();
  fail(what, error_number);
}

void HostSerialBackend::configure(const LineSettings& settings, Nanos) {
  if (fd_ < 0 || device_lost_) return;
  settings_ = settings;
  // The UART passes through passing formats while its registers are written
  // one by one; a format the device cannot make matters only once a byte goes
  // out in it, so the complaint waits for transmit().
  unmet_format_ = apply(settings);
}

std::optional<std::string> HostSerialBackend::apply(const LineSettings& settings) {
  const auto size = size_bits(settings.data_bits);
  const auto parity = parity_bits(settings.parity);
  if (!size || !parity || (settings.stop_bits != 1 && settings.stop_bits != 2)) {
    return path_ + " cannot be set to " + line_format_name(settings);
  }
  Termios t{};
  if (!read_termios(fd_, t))
    return "cannot read the settings of " + path_ + ": " + errno_text(errno);
  t.c_cflag &= ~format_flag_mask;
  t.c_cflag |= *size | *parity | (settings.stop_bits == 2 ? CSTOPB : 0);
  const std::uint32_t rate = host_rate_for_divisor(settings.divisor);
  if (rate != 0) {
    set_rate(t, rate);
    retry_interval_ = settings.character_time();
  }
  const std::string wanted =
      (rate != 0 ? std::to_string(rate) + " bit/s " : std::string()) + line_format_name(settings);
  if (!write_termios(fd_, t))
    return "cannot set " + path_ + " to " + wanted + ": " + errno_text(errno);

  // Drivers answer a format or rate they cannot make with the nearest one they
  // can; a wrong rate must not go unnoticed.
  Termios got{};
  if (!read_termios(fd_, got))
    return "cannot read the settings of " + path_ + ": " + errno_text(errno);
  if ((got.c_cflag & format_flag_mask) != (t.c_cflag & format_flag_mask)) {
    return path_ + " does not accept the line format " + line_format_name(settings);
  }
  if (rate != 0 && !host_rate_close_enough(rate, rate_of(got))) {
    return path_ + " does not accept " + std::to_string(rate) + " bit/s (it is set to " +
           std::to_string(rate_of(got)) + " bit/s)";
  }
  return std::nullopt;
}

void HostSerialBackend::set_modem_lines(bool dtr, bool rts, Nanos) {
  if (fd_ < 0 || device_lost_) return;
  modem_lines_ = std::pair{dtr, rts};
  if (!saved_->modem_lines) return;
  int up = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int down = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  for (auto [request, bits] : {std::pair<unsigned long, int*>{TIOCMBIS, &up},
                               std::pair<unsigned long, int*>{TIOCMBIC, &down}}) {
    if (*bits == 0 || ::ioctl(fd_, request, bits) == 0) continue;
    if (no_modem_lines(errno)) {
      saved_->modem_lines.reset();
      return;
    }
    return fail("cannot set DTR/RTS of " + path_, errno);
  }
}

void HostSerialBackend::keep_modem_line(ModemLine line) {
  kept_lines_ |= line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
}

bool HostSerialBackend::carries_modem_lines() const {
  return saved_ && saved_->modem_lines.has_value();
}

std::optional<ModemStatus> HostSerialBackend::modem_status() const {
  int bits = 0;
  if (fd_ < 0 || device_lost_ || ::ioctl(fd_, TIOCMGET, &bits) != 0) return std::nullopt;
  return modem_status_of(bits);
}

ModemStatus modem_status_of(int bits) {
  return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0,
          (bits & TIOCM_RNG) != 0};
}

void HostSerialBackend::transmit(std::uint8_t byte, Nanos start, Nanos) {
  if (fd_ < 0 || device_lost_) return;
  if (unmet_format_) report(*std::exchange(unmet_format_, std::nullopt));
  if (output_.empty()) write_due_ = start + write_hold;
  output_.push_back(byte);
}

void HostSerialBackend::flush_output() {
  while (!output_.empty() && !device_lost_) {
    const std::uint8_t byte = output_.front();
    const ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) {
      output_.pop_front();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      const int error_number = n < 0 ? errno : EIO;
      // A device that is gone may show it on a write before any read sees it.
      const bool gone = error_number == EIO || error_number == ENXIO || error_number == ENODEV;
      lose((gone ? "lost the connection to " : "cannot write to ") + path_, error_number);
    }
  }
}

void HostSerialBackend::service(Nanos now, LineReceiver& rx) {
  if (fd_ < 0 || device_lost_ || suspended_) return;
  if (!output_.empty() && now >= write_due_) offer_output(now);
  if (last_read_ && now - *last_read_ < read_interval) return;
  last_read_ = now;
  read_input(now, rx);
}

// At most what the line could have carried since the last read, so that a
// device flooding the host cannot keep the machine from its other events.
void HostSerialBackend::read_input(Nanos now, LineReceiver& rx) {
  const Nanos pace = read_pace();
  std::uint8_t buffer[read_chunk];
  for (std::size_t budget = read_budget(now); budget > 0 && !device_lost_;) {
    const std::size_t asked = std::min(budget, sizeof buffer);
    const ssize_t n = ::read(fd_, buffer, asked);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) rx.receive(buffer[i], now);
      budget -= static_cast<std::size_t>(n);
      *paid_until_ += n * pace;
      // Less than asked for: the device had no more, and a second look now
      // would only find it empty (an echo comes alone, a byte at a time).
      if (static_cast<std::size_t>(n) < asked) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or EIO: the adapter was unplugged, the line hung up, or
    // the other end of a pty closed.
    lose("lost the connection to " + path_, n < 0 ? errno : EIO);
  }
}

Nanos HostSerialBackend::read_pace() const {
  const Nanos character = retry_interval_ > 0 ? retry_interval_ : default_retry;
  return std::max<Nanos>(1, character * pace_numerator / pace_denominator);
}

// A quiet line saves up an allowance of one read chunk at most, enough for
// the packet a USB adapter hands over after its latency timer.
std::size_t HostSerialBackend::read_budget(Nanos now) {
  const Nanos pace = read_pace();
  const Nanos earliest = now - static_cast<Nanos>(read_chunk) * pace;
  if (!paid_until_ || *paid_until_ < earliest) paid_until_ = earliest;
  return static_cast<std::size_t>((now - *paid_until_) / pace);
}

void HostSerialBackend::offer_output(Nanos now) {
  flush_output();
  // The device would not take it all: try again a character time later.
  write_due_ = now + (retry_interval_ > 0 ? retry_interval_ : default_retry);
}

// Only the write: a look at the device's input at this point would come
// just before a sleep that leaves it waiting anyway.
void HostSerialBackend::release_output(Nanos now) {
  if (fd_ < 0 || device_lost_ || suspended_ || output_.empty()) return;
  offer_output(now);
}

std::optional<Nanos> HostSerialBackend::next_event() const {
  if (output_.empty() || device_lost_) return std::nullopt;
  return write_due_;
}

}  // namespace varnix::platform
