// The console's host half on POSIX systems: isatty, the terminal's size by
// ioctl, its cursor by a position report, write(2).

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console/console_host.h"
#include "platform/types/file_descriptor.h"
#include "platform/types/terminal_mode.h"

namespace varnix::platform {
namespace {

// false once the reader of a pipe is gone: nothing written from then on can
// reach anyone.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      // A hung-up terminal or a full disk: the run goes on without its output.
      return !(n < 0 && errno == EPIPE);
    }
  }
  return true;
}

// Echo and line editing off while the answer comes, put back on every way out.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    const termios quiet = quiet_terminal_mode(saved_);
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~QuietTerminal() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// The cursor position report: ESC [ row ; column R, 1-based.
std::optional<CellPos> parse_position_report(std::string_view input) {
  for (std::size_t start = input.find("\x1b["); start != std::string_view::npos;
       start = input.find("\x1b[", start + 1)) {
    int row = 0;
    int column = 0;
    char end = 0;
    std::string tail(input.substr(start + 2, 24));
    if (std::sscanf(tail.c_str(), "%4d;%4d%c", &row, &column, &end) == 3 && end == 'R' && row > 0 &&
        column > 0)
      return CellPos{column - 1, row - 1};
  }
  return std::nullopt;
}

std::optional<CellPos> read_position_report(int fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string input;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return std::nullopt;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    input.append(buffer, static_cast<std::size_t>(n));
    if (auto at = parse_position_report(input)) return at;
  }
}

}  // namespace

HostOutput host_output_kind(bool host_output, int fd) {
  if (!host_output) return HostOutput::None;
  return ::isatty(fd) ? HostOutput::Terminal : HostOutput::Plain;
}

std::optional<ScreenSize> terminal_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
    return std::nullopt;
  return ScreenSize{size.ws_col, size.ws_row};
}

std::optional<CellPos> terminal_cursor(int fd, int timeout_ms) {
  char name[PATH_MAX];
  if (::ttyname_r(fd, name, sizeof name) != 0) return std::nullopt;
  FileDescriptor tty(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) return std::nullopt;
  // A background job that touched its terminal would be stopped by SIGTTOU.
  pid_t foreground = ::tcgetpgrp(tty.get());
  if (foreground != -1 && foreground != ::getpgrp()) return std::nullopt;
  QuietTerminal quiet(tty.get());
  if (!quiet.active()) return std::nullopt;
  write_all(tty.get(), "\x1b[6n");
  return read_position_report(tty.get(), timeout_ms);
}

bool host_write(int fd, std::string_view bytes) { return write_all(fd, bytes); }

}  // namespace varnix::platform
