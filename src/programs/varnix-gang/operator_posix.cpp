#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "platform/console/console_host.h"
#include "programs/varnix-gang/operator.h"

namespace gang {
namespace {

constexpr int stop_numbers[] = {SIGINT, SIGTERM, SIGHUP};
int signal_pipe[2] = {-1, -1};  // the handler's one way out

void on_stop_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

struct OperatorKeys::State {
  std::optional<termios> saved;  // the terminal's own mode, while the gang runs
  std::string typed;             // text read, not taken yet
};

OperatorKeys::OperatorKeys() : state_(std::make_unique<State>()) {
  termios mode{};
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &mode) != 0) return;
  state_->saved = mode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

OperatorKeys::~OperatorKeys() {
  if (state_->saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &*state_->saved);
}

varnix::platform::WaitHandle OperatorKeys::wait_handle() const { return STDIN_FILENO; }

bool OperatorKeys::terminal() const { return state_->saved.has_value(); }

void OperatorKeys::discard_typeahead() const {
  if (!state_->saved) return;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  state_->typed.clear();
}

std::optional<char> OperatorKeys::read_key() const {
  // Typed text read before answers first, a pipe's byte by byte.
  if (std::string& typed = state_->typed; !typed.empty()) {
    const char key = typed.front();
    if (state_->saved) {
      typed.clear();
    } else {
      typed.erase(0, 1);
    }
    return key;
  }
  // A terminal's key may come as several bytes (an arrow's sequence): one
  // read takes them together and the first stands for the key.
  char bytes[16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, bytes, state_->saved ? sizeof bytes : 1);
    if (n > 0) return bytes[0];
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<char> OperatorKeys::read_typed() const {
  std::string& typed = state_->typed;
  if (typed.empty()) {
    char bytes[64];
    ssize_t n;
    do n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    typed.assign(bytes, static_cast<std::size_t>(n));
    constexpr char escape = 0x1B;
    if (typed.front() == escape) typed.resize(1);
  }
  const char first = typed.front();
  typed.erase(0, 1);
  return first;
}

bool OperatorKeys::typed_waiting() const { return !state_->typed.empty(); }

StopSignals::StopSignals() {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int number : stop_numbers) ::sigaction(number, &action, nullptr);
  // A board whose run has ended takes no key: its pipe's end is no reason to stop.
  ::signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
  for (int number : stop_numbers) ::signal(number, SIG_DFL);
  for (int& fd : signal_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

varnix::platform::WaitHandle StopSignals::wait_handle() const { return signal_pipe[0]; }

int StopSignals::take() const {
  unsigned char byte = 0;
  return ::read(signal_pipe[0], &byte, 1) == 1 ? byte : 0;
}

std::string stop_name(int number) { return std::string("SIG") + ::sigabbrev_np(number); }

bool open_table_output() { return ::isatty(STDOUT_FILENO) != 0; }

TableSize table_size() {
  // A terminal that does not tell its size is taken to be a console's.
  const auto size = varnix::platform::terminal_size(STDOUT_FILENO);
  if (!size) return {};
  return {size->columns, size->rows};
}

std::ostream& table_output() { return std::cout; }

}  // namespace gang
