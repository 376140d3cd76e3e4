// varnix-board: the simulated target board on a pseudo-terminal, on the real clock.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "board/board.h"
#include "programs/varnix-board/options.h"
#include "programs/varnix-board/pty_pair.h"
#include "programs/varnix-board/pty_termios.h"
#include "varnix_version.h"

namespace {

using board::SimBoard;
using varnix::platform::LineSettings;
using varnix::platform::Nanos;
using varnix::platform::Parity;

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr std::size_t read_chunk = 4096;

volatile sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

Nanos monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Writes what the board sends into the master side. A host that does not
// read lets the terminal fill up; the board's bytes are then lost, as on a
// line that nobody listens to.
class MasterWriter final : public varnix::platform::LineReceiver {
 public:
  explicit MasterWriter(int fd) : fd_(fd) {}
  void receive(std::uint8_t byte, Nanos) override {
    while (::write(fd_, &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
};

// Standard input says "stop" by closing only when it is a pipe, a socket or
// a terminal: /dev/null or a file would end the board at once.
bool stdin_can_close() {
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || isatty(STDIN_FILENO);
}

class Server {
 public:
  Server(SimBoard& board, board::pty::PtyPair& pty, const LineSettings& line)
      : board_(board), pty_(pty), line_(line), writer_(pty.master.get()), origin_(monotonic_now()) {
    board_.configure(line_, 0);
  }

  void run(bool watch_stdin, const sigset_t& wait_mask) {
    while (stop_requested == 0) {
      follow_host_line();
      board_.service(now(), writer_);
      pollfd fds[2] = {{pty_.master.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const timespec timeout = wait_time();
      const int ready =
          ppoll(fds, watch_stdin ? 2 : 1, board_.next_event() ? &timeout : nullptr, &wait_mask);
      if (ready < 0) continue;  // a signal: the loop's test decides
      if ((fds[0].revents & POLLIN) != 0) take_host_bytes();
      if (watch_stdin && fds[1].revents != 0 && stdin_ended()) return;
    }
  }

 private:
  Nanos now() const { return monotonic_now() - origin_; }

  timespec wait_time() const {
    const Nanos wait = std::max<Nanos>(0, *board_.next_event() - now());
    return timespec{static_cast<time_t>(wait / 1'000'000'000),
                    static_cast<long>(wait % 1'000'000'000)};
  }

  // A pty has no line rate of its own: what the host programs on its side is
  // what both ends of the wire would be set to.
  void follow_host_line() {
    const auto line = board::pty::get_line(pty_.master.get());
    if (!line || *line == line_) return;
    line_ = *line;
    board_.configure(line_, now());
  }

  void take_host_bytes() {
    std::uint8_t bytes[read_chunk];
    const ssize_t count = ::read(pty_.master.get(), bytes, sizeof bytes);
    if (count <= 0) return;
    follow_host_line();
    const Nanos character = line_.character_time();
    const Nanos arrived = now();
    // Bytes that came in one read were on the wire one after the other.
    for (ssize_t i = 0; i < count; ++i) {
      const Nanos end = std::max(arrived, last_end_ + character);
      board_.transmit(bytes[i], end - character, end);
      last_end_ = end;
    }
  }

  static bool stdin_ended() {
    char discard[256];
    const ssize_t count = ::read(STDIN_FILENO, discard, sizeof discard);
    return count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
  }

  SimBoard& board_;
  board::pty::PtyPair& pty_;
  LineSettings line_;
  MasterWriter writer_;
  const Nanos origin_;
  Nanos last_end_ = 0;
};

LineSettings line_for(int baud) {
  // The host's format: 8 data bits, no parity, 2 stop bits.
  LineSettings line;
  line.divisor = static_cast<std::uint16_t>((115200 + baud / 2) / baud);
  line.data_bits = 8;
  line.parity = Parity::None;
  line.stop_bits = 2;
  return line;
}

// SIGINT and SIGTERM are blocked except inside ppoll, so that one never
// slips in between the loop's test and the wait.
sigset_t catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  sigdelset(&previous, SIGINT);
  sigdelset(&previous, SIGTERM);
  return previous;
}

int serve(const board::pty::Options& options) {
  SimBoard board(options.board);
  std::string error;
  if (options.flash_file && !board.load_flash(*options.flash_file, error)) {
    std::cerr << "varnix-board: " << error << '\n';
    return exit_failure;
  }
  auto pty = board::pty::open_pty_pair(error);
  if (!pty) {
    std::cerr << "varnix-board: no pseudo-terminal: " << error << '\n';
    return exit_failure;
  }
  const LineSettings line = line_for(options.baud);
  if (!board::pty::set_line(pty->slave.get(), line)) {
    std::cerr << "varnix-board: cannot set the terminal's line format\n";
  }
  const sigset_t wait_mask = catch_stop_signals();
  std::cout << pty->slave_path << std::endl;
  Server(board, *pty, line).run(stdin_can_close(), wait_mask);
  if (options.flash_file && !board.save_flash(*options.flash_file, error)) {
    std::cerr << "varnix-board: " << error << '\n';
    return exit_failure;
  }
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  board::pty::Options options;
  std::string error;
  if (!board::pty::parse_options({argv + 1, argv + argc}, options, error)) {
    std::cerr << "varnix-board: " << error << '\n';
    return exit_usage;
  }
  if (options.version) {
    std::cout << "varnix-board " << varnix_build::version_text << '\n';
    return exit_ok;
  }
  if (options.help) {
    std::cout << board::pty::usage_text();
    return exit_ok;
  }
  return serve(options);
}
