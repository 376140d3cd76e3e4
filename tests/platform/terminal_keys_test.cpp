// stdin as the keyboard: a terminal in no-echo, non-canonical mode for the
// run, put back on every way out. Each case runs a child process on a
// pseudo-terminal, since the ways out end that process.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/host/host_terminal.h"

namespace varnix::platform {
namespace {

// The exit code tells the parent which path ended the child: 0 is left to the destructor case, and
// child_exit_lost means the loop ran out with no way out taken.
constexpr int child_exit_on_stop = 1;
constexpr int child_exit_by_exit = 3;
constexpr int child_exit_lost = 9;

enum class WayOut { Sigterm, Sigint, Sighup, StdExit, Destructor, SecondSignal };

// The child: keys from `input`, tells the parent over `report` when it is
// ready ('r'), each key it reads, and when it saw a stop ('s').
[[noreturn]] void run_child(int input, int report, WayOut way) {
  auto tell = [&](char c) { (void)!::write(report, &c, 1); };
  if (way == WayOut::Destructor) {
    {
      // The inner scope destroys `keys` before 'd' goes out, and _exit then runs no exit handlers,
      // so only the destructor can have put the terminal back.
      HostTerminal keys(input);
      tell('r');
      std::string typed;
      while (typed.empty()) {
        keys.read_keys(typed);
        ::usleep(1000);
      }
      tell(typed[0]);
    }
    tell('d');
    ::_exit(0);
  }
  auto* keys = new HostTerminal(input);  // never destroyed: only the way out may put things back
  tell('r');
  bool stop_told = false;
  // 20000 passes with a sleep of 500 us each last at least 10 s, longer than the parent's 5 s wait
  // for a report, yet a forgotten child still ends.
  for (int pass = 0; pass < 20000; ++pass) {
    std::string typed;
    keys->read_keys(typed);
    for (char c : typed) {
      tell(c);
      // std::exit runs exit handlers but does not destroy the heap object, so the terminal has to
      // come back through the process's own exit.
      if (way == WayOut::StdExit) std::exit(child_exit_by_exit);
    }
    if (HostTerminal::stop_signal() != 0) {
      // _exit skips exit handlers, so the case passes only if the terminal is back by then. With
      // SecondSignal the loop goes on, leaving a live process for the next signal to end.
      if (way != WayOut::SecondSignal) ::_exit(child_exit_on_stop);
      if (!stop_told) tell('s');
      stop_told = true;
    }
    ::usleep(500);
  }
  ::_exit(child_exit_lost);
}

class TerminalKeys : public ::testing::TestWithParam<WayOut> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // The settings are saved before the fork, so the child cannot have touched them. Both flags
    // must start set, or finding them cleared later would prove nothing.
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    ASSERT_TRUE(before_.c_lflag & ECHO);
    ASSERT_TRUE(before_.c_lflag & ICANON);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(ends[0]);
      ::close(master_);
      run_child(slave_, ends[1], GetParam());
    }
    ::close(ends[1]);
    // With the parent's copy of the write end closed, a dead child shows as end of file at once
    // instead of costing a 5 s wait.
    report_ = ends[0];
  }
  void TearDown() override {
    // The pid must be positive: kill(-1) would reach every process this user may signal. WNOHANG
    // gives 0 while the child still runs.
    if (child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(report_);
    ::close(slave_);
    ::close(master_);
  }

  char next_report() {
    pollfd p{report_, POLLIN, 0};
    char c = 0;
    // 0 stands for a time-out, an error or a closed pipe; no report uses that value.
    if (::poll(&p, 1, 5000) <= 0 || ::read(report_, &c, 1) != 1) return 0;
    return c;
  }
  void type(char c) { ASSERT_EQ(::write(master_, &c, 1), 1); }
  int wait_child() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    // The pid is reaped, so TearDown must leave it alone.
    child_ = -1;
    return status;
  }
  tcflag_t local_flags() {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now.c_lflag;
  }

  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  pid_t child_ = -1;
  termios before_{};
};

TEST_P(TerminalKeys, TheTerminalIsPutBackOnTheWayOut) {
  ASSERT_EQ(next_report(), 'r');
  EXPECT_EQ(local_flags() & (ECHO | ICANON), 0u) << "no-echo, non-canonical while running";
  // A key arrives without Enter, as typed.
  type('k');
  ASSERT_EQ(next_report(), 'k');

  int status = 0;
  switch (GetParam()) {
    case WayOut::Sigterm:
    case WayOut::Sigint:
    case WayOut::Sighup: {
      int number = GetParam() == WayOut::Sigterm  ? SIGTERM
                   : GetParam() == WayOut::Sigint ? SIGINT
                                                  : SIGHUP;
      ::kill(child_, number);
      status = wait_child();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), child_exit_on_stop);
      break;
    }
    case WayOut::SecondSignal:
      ::kill(child_, SIGTERM);
      // Waiting for 's' keeps the two signals apart: SIGINT goes out only after the child has seen
      // SIGTERM.
      ASSERT_EQ(next_report(), 's');
      ::kill(child_, SIGINT);
      status = wait_child();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      break;
    case WayOut::StdExit:
      status = wait_child();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), child_exit_by_exit);
      break;
    case WayOut::Destructor:
      EXPECT_EQ(next_report(), 'd');
      status = wait_child();
      break;
  }
  // Each branch has reaped the child by now, so this reads the final state, through the slave end
  // the parent kept open.
  EXPECT_EQ(local_flags(), before_.c_lflag);
}

const char* name_of(WayOut way) {
  // Indexed by the enum's value, so the order must match WayOut's.
  const char* names[] = {"Sigterm", "Sigint", "Sighup", "StdExit", "Destructor", "SecondSignal"};
  return names[static_cast<int>(way)];
}
void PrintTo(WayOut way, std::ostream* os) { *os << name_of(way); }
std::string way_out_name(const ::testing::TestParamInfo<WayOut>& info) {
  return name_of(info.param);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalKeys,
                         ::testing::Values(WayOut::Sigterm, WayOut::Sigint, WayOut::Sighup,
                                           WayOut::StdExit, WayOut::Destructor,
                                           WayOut::SecondSignal),
                         way_out_name);

// Input that is not a terminal: its bytes are the keys, then the end.
TEST(TerminalKeysFromAPipe, BytesThenTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[1]);
    // The child has closed its own write end; left open, it would keep the pipe from ever reaching
    // its end.
    HostTerminal keys(ends[0]);
    std::string typed;
    bool open = true;
    for (int pass = 0; pass < 5000 && open; ++pass) {
      open = keys.read_keys(typed);
      ::usleep(500);
    }
    ::_exit(!open && typed == std::string("y\x1b\r", 3) && keys.descriptor() == -1 &&
                    !keys.read_keys(typed)
                ? 0
                : 1);
  }
  ::close(ends[0]);
  ASSERT_EQ(::write(ends[1], "y\x1b\r", 3), 3);
  ::close(ends[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varnix::platform
