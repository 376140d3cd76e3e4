#pragma once
// What the real-time runs through pseudo-terminals share: the simulated board
// served by varnix-board on a pty's master, a reaper for a run that a failed
// assertion left behind, the comparison of terminal settings and a watch on
// a port's settings.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {

using namespace std::chrono_literals;

// varnix-board on a pty; it runs until its stdin closes.
class BoardServer {
 public:
  BoardServer(const std::filesystem::path& flash, const char* start = "--start=rom",
              const char* extra = nullptr) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      const std::string flash_option = "--flash=" + flash.string();
      execl(VARNIX_BOARD_BINARY, VARNIX_BOARD_BINARY, flash_option.c_str(), start, extra, nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') slave_ += c;
    close(out[0]);
  }
  ~BoardServer() { stop(); }

  const std::string& slave() const { return slave_; }
  // The board dies at once, as a process killed; its pty's master closes.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(stdin_);
    pid_ = 0;
  }
  // Ends the board, which saves its FLASH; its exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  std::string slave_;
};

// Kills a started varnix that a failed assertion left running.
struct Reaper {
  pid_t pid;
  bool reaped = false;
  ~Reaper() {
    if (reaped) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

inline bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A board's port as another program sees it: its settings, taken from a
// descriptor of its own when the watch begins, so that a run can be shown to
// have put them back.
class PortWatch {
 public:
  explicit PortWatch(const std::string& slave)
      : fd_(open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ >= 0) tcgetattr(fd_, &before_);
  }
  ~PortWatch() {
    if (fd_ >= 0) close(fd_);
  }
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  bool as_it_was() const {
    termios now{};
    return fd_ >= 0 && tcgetattr(fd_, &now) == 0 && same_termios(before_, now);
  }

 private:
  int fd_ = -1;
  termios before_{};
};

class PseudoTerminal : public E2eTest {
 protected:
  bool wait_for_output(std::string_view text, std::chrono::seconds limit = 30s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output_so_far().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

}  // namespace varnix::e2e
