// stdin as the keyboard, and the terminal put back on every way out.

#include "platform/host/host_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/types/terminal_mode.h"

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
// Job control, seen at the machine's next yield point, where the terminal
// and the device can be handed back and taken again outside a handler.
volatile std::sig_atomic_t suspend_requested = 0;
volatile std::sig_atomic_t continued = 0;

// Every signal whose default action ends the process ends the run at its
// next yield point, with the terminal and the device put back and the run's
// record written. Not among them: SIGPIPE (a console whose reader went away
// fails its write), SIGXFSZ (a file grown too long fails its write), SIGKILL
// (it cannot be caught), and the program's own faults below.
constexpr int fixed_stop_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// A fault of the program itself: it cannot go on to a yield point, so the
// terminal is put back in the handler and the action there was before (the
// default, with its core file, or a sanitizer's report) takes the signal.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
struct sigaction fault_actions_before[std::size(fault_signals)];
constexpr std::size_t max_read_per_call = 4096;

template <class Each>
void for_each_stop_signal(Each each) {
  for (int number : fixed_stop_signals) each(number);
#ifdef SIGRTMIN
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) each(number);
#endif
}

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

extern "C" void on_fault_signal(int number, siginfo_t* info, void*) {
  int saved_errno = errno;
  put_back_saved_terminal();
  for (std::size_t i = 0; i < std::size(fault_signals); ++i) {
    if (fault_signals[i] == number) ::sigaction(number, &fault_actions_before[i], nullptr);
  }
  // A fault comes again as its instruction runs again; a signal that was
  // sent is sent once more, and strikes when this returns.
  if (info == nullptr || info->si_code <= 0) std::raise(number);
  errno = saved_errno;
}

void install_fault_handlers() {
  for (std::size_t i = 0; i < std::size(fault_signals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fault_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    ::sigaction(fault_signals[i], &action, &fault_actions_before[i]);
  }
}

extern "C" void on_suspend_signal(int) { suspend_requested = 1; }
extern "C" void on_continue_signal(int) { continued = 1; }

void install_handler(int number, void (*handler)(int)) {
  struct sigaction previous {};
  ::sigaction(number, nullptr, &previous);
  // A signal ignored by whoever started us (nohup) stays ignored.
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for_each_stop_signal([&action](int other) { sigaddset(&action.sa_mask, other); });
  action.sa_flags = 0;  // no SA_RESTART: a wait in poll() returns so the stop is seen at once
  ::sigaction(number, &action, nullptr);
}

bool take_flag(volatile std::sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

// Stops the process as the terminal's SIGTSTP would have; returns once it is
// continued.
void stop_as_asked() {
  struct sigaction ours {};
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  ::sigaction(SIGTSTP, &stop_default, &ours);
  std::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

bool in_foreground(int fd) {
  pid_t group = ::tcgetpgrp(fd);
  return group == -1 || group == ::getpgrp();
}

}  // namespace

HostTerminal::HostTerminal() : HostTerminal(STDIN_FILENO) {}

HostTerminal::HostTerminal(int input_fd) : fd_(input_fd), is_terminal_(::isatty(input_fd) == 1) {
  install_signal_handlers();
  enter_key_mode();
}

void HostTerminal::enter_key_mode() {
  // Changing the mode from a background job would stop it with SIGTTOU.
  if (!is_terminal_ || saved_terminal.active || !in_foreground(fd_)) return;
  termios mode{};
  if (::tcgetattr(fd_, &mode) != 0) return;
  saved_terminal.fd = fd_;
  saved_terminal.mode = mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved_terminal.active = 1;
  const termios keys = quiet_terminal_mode(mode);
  if (::tcsetattr(fd_, TCSANOW, &keys) != 0) {
    saved_terminal.active = 0;
    return;
  }
  changed_mode_ = true;
}

HostTerminal::~HostTerminal() { restore(); }

WaitHandle HostTerminal::descriptor() const { return ended_ ? no_wait_handle : fd_; }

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

void HostTerminal::suspend() { restore(); }

// A shell puts its own mode back on the terminal while a job is stopped,
// whoever stopped it: the key mode is set again, from the mode found at the
// start when the run still holds the terminal, else from the mode found now.
void HostTerminal::resume() {
  if (changed_mode_ && in_foreground(fd_)) {
    const termios keys = quiet_terminal_mode(saved_terminal.mode);
    ::tcsetattr(fd_, TCSANOW, &keys);
    return;
  }
  enter_key_mode();
}

int HostTerminal::stop_signal() { return stop_signal_number; }

std::string HostTerminal::signal_name(int number) { return ::strsignal(number); }

bool HostTerminal::take_suspend_request() { return take_flag(suspend_requested); }
bool HostTerminal::take_continued() { return take_flag(continued); }
void HostTerminal::stop_process() { stop_as_asked(); }

void HostTerminal::install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for_each_stop_signal([](int number) { install_handler(number, on_stop_signal); });
    install_fault_handlers();
    install_handler(SIGTSTP, on_suspend_signal);
    install_handler(SIGCONT, on_continue_signal);
    // A reader that went away shows as a failed write of the console, which
    // ends the run with everything put back, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(restore_at_exit);
  });
}

}  // namespace varnix::platform
