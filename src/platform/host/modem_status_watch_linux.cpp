// The status lines read with TIOCMGET; a thread blocked in TIOCMIWAIT tells
// of a change through an eventfd.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <linux/serial.h>

#include "platform/host/host_serial.h"
#include "platform/host/modem_status_watch.h"
#include "platform/types/file_descriptor.h"

namespace varnix::platform {

namespace {

constexpr int watched_lines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;
// A driver without TIOCMIWAIT (some USB adapters) is looked at this often.
constexpr int poll_interval_ms = 10;
// The watching thread is woken out of TIOCMIWAIT by a signal of its own; one
// whose default is to be ignored, so that a stray one harms nothing.
constexpr int wake_signal = SIGURG;
// Unix98 pseudo-terminal slaves.
constexpr unsigned pty_first_major = 136;
constexpr unsigned pty_last_major = 143;

extern "C" void on_wake_signal(int) {}

// Without SA_RESTART, so that the blocked ioctl returns with EINTR.
void install_wake_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction previous {};
    ::sigaction(wake_signal, nullptr, &previous);
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_wake_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(wake_signal, &action, nullptr);
  });
}

bool is_pseudo_terminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned device_major = major(st.st_rdev);
  int number = 0;
  return (device_major >= pty_first_major && device_major <= pty_last_major) ||
         ::ioctl(fd, TIOCGPTN, &number) == 0;  // the master side
}

bool same_counts(const serial_icounter_struct& a, const serial_icounter_struct& b) {
  return a.cts == b.cts && a.dsr == b.dsr && a.dcd == b.dcd && a.rng == b.rng;
}

class LinuxStatusWatch final : public ModemStatusWatch {
 public:
  LinuxStatusWatch(std::string device, int fd, int event)
      : ModemStatusWatch(std::move(device)), fd_(fd), event_(event) {
    install_wake_handler();
    thread_ = std::thread([this] { watch(); });
  }

  ~LinuxStatusWatch() override {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
    // A signal sent before the thread is back in the ioctl would be lost:
    // sent again until the thread has seen that it is to stop.
    while (!finished_) {
      ::pthread_kill(thread_.native_handle(), wake_signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }

  std::optional<ModemStatus> read() override {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(event_.get(), &count, sizeof count);
    int bits = 0;
    if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) return std::nullopt;
    return modem_status_of(bits);
  }

  WaitHandle wait_handle() const override { return event_.get(); }
  void release() override {}
  bool take_again(std::string&) override { return true; }

 private:
  void notify() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_.get(), &one, sizeof one);
  }

  void watch() {
    wait_for_changes();
    finished_ = true;
  }

  // TIOCMIWAIT compares with the counts it finds on entry, so a change
  // between two calls would go unseen: the counts are compared here before
  // each call too (where the driver keeps them).
  void wait_for_changes() {
    serial_icounter_struct last{};
    const bool counted = ::ioctl(fd_.get(), TIOCGICOUNT, &last) == 0;
    while (!stopping_) {
      serial_icounter_struct now{};
      if (counted && ::ioctl(fd_.get(), TIOCGICOUNT, &now) == 0 && !same_counts(now, last)) {
        last = now;
        notify();
      }
      if (::ioctl(fd_.get(), TIOCMIWAIT, watched_lines) == 0) {
        if (!counted) notify();
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOTTY) return poll_for_changes();
      notify();  // the device is gone: read() says so
      return;
    }
  }

  void poll_for_changes() {
    int last = -1;
    while (!stopping_) {
      int bits = 0;
      if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
        notify();
        return;
      }
      if ((bits & watched_lines) != last) {
        if (last >= 0) notify();
        last = bits & watched_lines;
      }
      pollfd stop{stop_.get(), POLLIN, 0};
      ::poll(&stop, 1, poll_interval_ms);
    }
  }

  FileDescriptor fd_;
  FileDescriptor event_;
  FileDescriptor stop_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ModemStatusWatch> ModemStatusWatch::open(const std::string& device,
                                                         std::string& error) {
  FileDescriptor fd(::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno == EBUSY ? device + " is in use by another program"
                           : "cannot open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  int bits = 0;
  if (::ioctl(fd.get(), TIOCMGET, &bits) != 0) {
    const int why = errno;
    if (!::isatty(fd.get())) {
      error = device + " is not a serial device";
    } else if (is_pseudo_terminal(fd.get())) {
      error = device + " cannot report its modem status lines (a pseudo-terminal has none)";
    } else {
      error = device + " cannot report its modem status lines: " + std::strerror(why);
    }
    return nullptr;
  }
  FileDescriptor event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (event.get() < 0) {
    error = "cannot watch " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<LinuxStatusWatch>(device, fd.release(), event.release());
}

}  // namespace varnix::platform
