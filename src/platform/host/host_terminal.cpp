// stdin as the keyboard, and the terminal put back on every way out.

#include "platform/host/host_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace varnix::platform {
namespace {

// The terminal mode found at start, for the ways out that run no destructor
// (std::exit, the terminating signals). Only async-signal-safe access: the
// handler reads it and calls tcsetattr.
struct SavedTerminal {
  volatile std::sig_atomic_t active = 0;
  int fd = -1;
  termios mode{};
};
SavedTerminal saved_terminal;
volatile std::sig_atomic_t stop_signal_number = 0;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t max_read_per_call = 4096;

void put_back_saved_terminal() {
  if (saved_terminal.active) ::tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.mode);
}

extern "C" void restore_at_exit() { put_back_saved_terminal(); }

extern "C" void on_stop_signal(int number) {
  int saved_errno = errno;
  put_back_saved_terminal();
  if (stop_signal_number != 0) {
    // Asked twice: the run is not stopping by itself, so end it now. The
    // signal is blocked in its own handler and strikes when this returns.
    std::signal(number, SIG_DFL);
    std::raise(number);
  } else {
    stop_signal_number = number;
  }
  errno = saved_errno;
}

void install_handler(int number) {
  struct sigaction previous {};
  ::sigaction(number, nullptr, &previous);
  // A signal ignored by whoever started us (nohup) stays ignored.
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int other : stop_signals) sigaddset(&action.sa_mask, other);
  action.sa_flags = 0;  // no SA_RESTART: a wait in poll() returns so the stop is seen at once
  ::sigaction(number, &action, nullptr);
}

bool in_foreground(int fd) {
  pid_t group = ::tcgetpgrp(fd);
  return group == -1 || group == ::getpgrp();
}

}  // namespace

HostTerminal::HostTerminal() : HostTerminal(STDIN_FILENO) {}

HostTerminal::HostTerminal(int input_fd) : fd_(input_fd) {
  install_signal_handlers();
  // Changing the mode from a background job would stop it with SIGTTOU.
  if (!::isatty(fd_) || saved_terminal.active || !in_foreground(fd_)) return;
  termios mode{};
  if (::tcgetattr(fd_, &mode) != 0) return;
  saved_terminal.fd = fd_;
  saved_terminal.mode = mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved_terminal.active = 1;
  termios keys = mode;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &keys) != 0) {
    saved_terminal.active = 0;
    return;
  }
  changed_mode_ = true;
}

HostTerminal::~HostTerminal() { restore(); }

int HostTerminal::descriptor() const { return ended_ ? -1 : fd_; }

bool HostTerminal::read_keys(std::string& keys) {
  if (ended_) return false;
  for (std::size_t taken = 0; taken < max_read_per_call;) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return true;
    if (ready > 0 && (p.revents & POLLIN)) {
      char buffer[256];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        keys.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    }
    // End of file, hang-up or an error: no key will ever come.
    ended_ = true;
    return false;
  }
  return true;
}

void HostTerminal::restore() {
  if (!changed_mode_) return;
  ::tcsetattr(fd_, TCSANOW, &saved_terminal.mode);
  saved_terminal.active = 0;
  changed_mode_ = false;
}

int HostTerminal::stop_signal() { return stop_signal_number; }

void HostTerminal::install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int number : stop_signals) install_handler(number);
    std::atexit(restore_at_exit);
  });
}

}  // namespace varnix::platform
