// A host that misbehaves, on the real clock through pseudo-terminals: the
// device that goes away in the middle of an exchange, a device that floods
// the line, and the job-control and quit signals at a write and a read-back,
// with the terminal's and the line's settings compared before and after.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "programs/varnix/run_endings.h"
#include "tests/realtime/pty_support.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pipe that holds the keys and then ends.
int keys_pipe(std::string_view keys) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (!keys.empty() && ::write(fds[1], keys.data(), keys.size()) < 0) ADD_FAILURE() << "keys";
  close(fds[1]);
  return fds[0];
}

// A terminal for varnix's keyboard, as an operator's would be.
struct Keyboard {
  int master = -1;
  int slave = -1;
  termios before{};
  Keyboard() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave, &before);
  }
  ~Keyboard() {
    close(slave);
    close(master);
  }
  bool as_it_was() const {
    termios now{};
    return tcgetattr(slave, &now) == 0 && same_termios(before, now);
  }
};

class HostileHost : public PseudoTerminal {
 protected:
  // Waits until the started run has stopped (job control); false after `limit`.
  static bool wait_stopped(pid_t pid, std::chrono::seconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      const pid_t got = waitpid(pid, &status, WUNTRACED | WNOHANG);
      if (got == pid && WIFSTOPPED(status)) return true;
      if (got == pid) return false;  // it ended instead
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

// The device goes away in the middle: the run fails with exit code 1 as soon
// as the exchange in hand fails, instead of after every byte's time-out
// (about 30 s before).
struct LostCase {
  const char* what;
  const char* board_start;
  const char* board_fault;
  std::vector<std::string> args;
  const char* keys;
  const char* lose_at;  // the console text after which the device goes
  const char* failure;  // what the run says
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.what; }

class LostDevice : public HostileHost, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostDevice, FailsTheExchangeAtOnceWithExitCodeOne) {
  const LostCase& c = GetParam();
  BoardServer board(path("pty-board.bin"), c.board_start, c.board_fault);
  ASSERT_FALSE(board.slave().empty());
  std::vector<std::string> args = c.args;
  args.push_back("--com2=" + board.slave());
  const int keys = keys_pipe(c.keys);
  Reaper varnix{start(args, keys)};
  close(keys);
  ASSERT_TRUE(wait_for_output(c.lose_at)) << output_so_far();
  const auto lost = Clock::now();
  board.stop();  // its end closes the pty's master: the line is gone
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  const double seconds = seconds_since(lost);
  RecordProperty("seconds_to_failure", std::to_string(seconds));
  std::cout << "[          ] " << c.what << ": failed " << seconds << " s after the loss\n";

  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(c.failure));
  EXPECT_THAT(r.err, HasSubstr("lost the connection to " + board.slave())) << r.out;
  // Loosely: a tenth of what waiting out the time-outs took.
  EXPECT_LT(seconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostDevice,
                         ::testing::Values(LostCase{"mid_upload",
                                                    "--start=rom",
                                                    nullptr,
                                                    {"FIRM.HEX", "-q"},
                                                    "\n",
                                                    "Загрузка программы",
                                                    "ERROR!"},
                                           LostCase{"mid_erase",
                                                    "--start=loader",
                                                    "--latency-us=100000",
                                                    {"FIRM.HEX", "-w", "-q", "-a"},
                                                    "",
                                                    "Стирание FLASH .",
                                                    "Неудачная запись!"}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A board killed three seconds into a 64 KiB write, with standard input a
// pipe that stays open: the block in hand fails, and its "Block error" does
// not wait for a key that no one can press.
TEST_F(HostileHost, ABoardKilledInTheMiddleOfAWriteEndsTheRunWithTheInputHeldOpen) {
  write("big.bin", Bytes(0xFFFF, 0x5A));
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  Reaper varnix{start({"big.bin,0", "-w", "-q", "--com2=" + board.slave()}, keys[0])};
  close(keys[0]);
  ASSERT_TRUE(wait_for_output("Запись ... [")) << output_so_far();
  std::this_thread::sleep_for(3s);
  const auto lost = Clock::now();
  board.kill_now();
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  close(keys[1]);
  const double seconds = seconds_since(lost);
  std::cout << "[          ] failed " << seconds << " s after the board was killed\n";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Неудачная запись!"));
  EXPECT_THAT(r.err, HasSubstr("lost the connection to " + board.slave())) << r.out;
  EXPECT_LT(seconds, 5.0);
}

// Two writers fill the line with 55h as fast as the pty takes it. The run
// keeps to its yield points: a stop signal ends it at once, and the read-back
// fails in its normal time instead of livelocking.
class Flood : public HostileHost {
 protected:
  void SetUp() override {
    HostileHost::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // A writer must see the end of the test while the pty is full.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_path_ = ttyname(slave_);
    for (int i = 0; i < 2; ++i) {
      writers_.emplace_back([this] {
        const std::vector<unsigned char> bytes(4096, 0x55);
        while (!stop_) {
          if (::write(master_, bytes.data(), bytes.size()) < 0) std::this_thread::sleep_for(1ms);
        }
      });
    }
  }
  void TearDown() override {
    stop_ = true;
    for (auto& w : writers_) w.join();
    close(slave_);
    close(master_);
    HostileHost::TearDown();
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> writers_;
};

// At the reset box the run waits for its key while the device floods it.
TEST_F(Flood, ASignalEndsTheRunAtOnce) {
  Keyboard keyboard;
  Reaper varnix{start({"FIRM.HEX", "-q", "--com2=" + slave_path_}, keyboard.slave)};
  ASSERT_TRUE(wait_for_output("Please RESET")) << output_so_far();
  std::this_thread::sleep_for(300ms);
  const auto asked = Clock::now();
  kill(varnix.pid, SIGTERM);
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  const double seconds = seconds_since(asked);
  std::cout << "[          ] ended " << seconds << " s after SIGTERM under the flood\n";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(keyboard.as_it_was());
  EXPECT_LT(seconds, 2.0);
}

TEST_F(Flood, TheReadBackFailsInItsNormalTime) {
  const auto begun = Clock::now();
  const RunResult r = run({"-t", "-w", "-q", "--com2=" + slave_path_});
  const double seconds = seconds_since(begun);
  std::cout << "[          ] the flooded read-back ended after " << seconds << " s\n";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Неудачное чтение!"));
}

// The flood is what the erase's status answers bring: stderr says so.
TEST_F(Flood, AWriteSaysWhatTheEraseGotInsteadOfItsEnd) {
  const RunResult r = run({"FIRM.HEX", "-w", "-q", "--com2=" + slave_path_});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Неудачная запись!"));
  EXPECT_THAT(r.err,
              HasSubstr("varnix: the erase of sector 2 did not end: 60 status answers without FFh "
                        "(done): 55h 60 times\n"));
}

// Ctrl-Z in the middle of a write: while the run is stopped the terminal and
// the line are as they were before it; after SIGCONT it goes on to the end.
TEST_F(HostileHost, SigtstpHandsTerminalAndLineBackAndSigcontTakesThemAgain) {
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  PortWatch line(board.slave());
  Keyboard keyboard;
  // -y60: pauses between blocks keep the write going for a few seconds.
  Reaper varnix{start({"FIRM.HEX", "-w", "-q", "-y60", "--com2=" + board.slave()}, keyboard.slave)};
  ASSERT_TRUE(wait_for_output("Запись ... [")) << output_so_far();
  EXPECT_FALSE(keyboard.as_it_was()) << "the keyboard is not in key mode";

  kill(varnix.pid, SIGTSTP);
  ASSERT_TRUE(wait_stopped(varnix.pid)) << output_so_far();
  EXPECT_TRUE(keyboard.as_it_was()) << "stopped with the terminal in key mode";
  EXPECT_TRUE(line.as_it_was()) << "stopped with the line in the run's settings";
  std::this_thread::sleep_for(700ms);  // longer than any time-out of the protocol

  kill(varnix.pid, SIGCONT);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(keyboard.as_it_was()) << "key mode not taken again";
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Записано: 2529 байт"));
  EXPECT_TRUE(keyboard.as_it_was());
  EXPECT_TRUE(line.as_it_was());
}

// SIGQUIT (Ctrl-\\) and every other signal whose default is to end the
// process end the run as SIGTERM does: exit code 1, terminal and line as they
// were, and the run's record says which signal it was.
struct EndCase {
  const char* what;
  bool read_back;
  int signal;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class EndsAsASignal : public HostileHost, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndsAsASignal, PuttingTerminalAndLineBack) {
  const EndCase& c = GetParam();
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  PortWatch line(board.slave());
  Keyboard keyboard;
  std::vector<std::string> args = {"-w", "-q", "--com2=" + board.slave(), "--report=run.json"};
  args.insert(args.begin(), c.read_back ? "-t" : "FIRM.HEX");
  if (!c.read_back) args.push_back("-y60");
  Reaper varnix{start(args, keyboard.slave)};
  ASSERT_TRUE(wait_for_output(c.read_back ? "Чтение ... [" : "Запись ... [")) << output_so_far();
  kill(varnix.pid, c.signal);
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(keyboard.as_it_was()) << "the terminal was left changed";
  EXPECT_TRUE(line.as_it_was()) << "the serial line was left changed";
  const Bytes record = read("run.json");
  const std::string where = c.read_back ? "during the read-back" : "during the write";
  const std::string name = signal_abbreviation(c.signal);
  EXPECT_THAT(std::string(record.begin(), record.end()),
              HasSubstr("\"message\":\"ended by " + name + " " + where + "\""));
  // A write's sectors are erased as its blocks reach them.
  const std::string phase = c.read_back ? "read" : "(erase|write)";
  EXPECT_THAT(std::string(record.begin(), record.end()),
              ::testing::ContainsRegex(R"("ended_by":\{"cause":"signal","signal":")" + name +
                                       R"(","phase":")" + phase + R"("\})"));
  EXPECT_THAT(r.err, HasSubstr("varnix: ended by " + name + " " + where + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, EndsAsASignal,
                         ::testing::Values(EndCase{"sigquit_at_a_write", false, SIGQUIT},
                                           EndCase{"sigquit_at_a_read_back", true, SIGQUIT},
                                           EndCase{"sighup_at_a_read_back", true, SIGHUP},
                                           EndCase{"sigusr1_at_a_write", false, SIGUSR1},
                                           EndCase{"sigusr2_at_a_read_back", true, SIGUSR2},
                                           EndCase{"sigalrm_at_a_write", false, SIGALRM},
                                           EndCase{"sigvtalrm_at_a_write", false, SIGVTALRM},
                                           EndCase{"sigprof_at_a_read_back", true, SIGPROF},
                                           EndCase{"sigxcpu_at_a_write", false, SIGXCPU}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A stop in the middle of a check names the check that ran and keeps what it
// had compared in the record: the check after a write, a compare, and the
// compare of --skip-same ahead of its write.
struct CheckCase {
  const char* what;
  const char* option;
  const char* words;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class StoppedCheck : public HostileHost, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(StoppedCheck, IsNamedWithWhatItHadCompared) {
  const CheckCase& c = GetParam();
  const int keys = keys_pipe("\n");
  // The simulated board on the real clock: the check takes a second or two.
  Reaper varnix{start(
      {"FIRM.HEX", c.option, "-q", "--com2=sim", "--sim-flash=board.bin", "--report=run.json"},
      keys)};
  close(keys);
  ASSERT_TRUE(wait_for_output("Проверка ... [")) << output_so_far();
  std::this_thread::sleep_for(200ms);
  kill(varnix.pid, SIGTERM);
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr(std::string("varnix: ended by SIGTERM ") + c.words));
  const Bytes bytes = read("run.json");
  const nlohmann::json record = nlohmann::json::parse(bytes.begin(), bytes.end());
  EXPECT_EQ(record["failed_phase"], "verify");
  ASSERT_TRUE(record["verify"].is_object()) << record.dump();
  EXPECT_EQ(record["verify"]["completed"], false);
  EXPECT_GT(record["verify"]["bytes_checked"].get<int>(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedCheck,
                         ::testing::Values(CheckCase{"after_the_write", "--verify",
                                                     "during the check after the write ("},
                                           CheckCase{"compare", "--compare",
                                                     "during the compare ("},
                                           CheckCase{"skip_same", "--skip-same",
                                                     "during the compare before the write ("}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// ESC in the middle of a write is the operator's stop, not a line that broke.
TEST_F(HostileHost, EscDuringAWriteIsTheOperatorsStop) {
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(::write(keys[1], "\n", 1), 1);
  Reaper varnix{
      start({"FIRM.HEX", "-q", "-y60", "--com2=sim", "--sim-flash=board.bin", "--report=run.json"},
            keys[0])};
  close(keys[0]);
  ASSERT_TRUE(wait_for_output("Запись ... [")) << output_so_far();
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(::write(keys[1], "\x1b", 1), 1);
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  close(keys[1]);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Запись прервана."));
  EXPECT_EQ(r.err, "varnix: stopped with ESC at the keyboard during the write\n");
  const Bytes bytes = read("run.json");
  const nlohmann::json record = nlohmann::json::parse(bytes.begin(), bytes.end());
  EXPECT_EQ(record["failure"]["kind"], "operator-stop");
}

// A fault's signal cannot wait for the next yield point: the terminal is put
// back at once, and the signal ends the process as it would have.
TEST_F(HostileHost, AFaultSignalPutsTheTerminalBackAndEndsTheProcessAsItWould) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer takes the fault's signal for a report of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer takes the fault's signal for a report of its own";
#endif
#endif
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  Keyboard keyboard;
  Reaper varnix{start({"FIRM.HEX", "-w", "-q", "-y60", "--com2=" + board.slave()}, keyboard.slave)};
  ASSERT_TRUE(wait_for_output("Запись ... [")) << output_so_far();
  EXPECT_FALSE(keyboard.as_it_was()) << "the keyboard is not in key mode";
  kill(varnix.pid, SIGBUS);
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  EXPECT_EQ(r.exit_code, 128 + SIGBUS) << r.out << r.err;
  EXPECT_TRUE(keyboard.as_it_was()) << "the terminal was left changed";
}

// stdout into `head -c 200` with a terminal on stdin: once the reader has
// gone, the run ends as a signal would end it, not killed by SIGPIPE.
TEST_F(HostileHost, AConsoleWhoseReaderWentAwayEndsTheRunWithAllPutBack) {
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  PortWatch line(board.slave());
  Keyboard keyboard;
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string com2 = "--com2=" + board.slave();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(keyboard.slave, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (chdir(path("").c_str()) != 0) _exit(126);
    execl(VARNIX_BINARY, VARNIX_BINARY, "FIRM.HEX", "-w", "-q", "-y60", com2.c_str(), nullptr);
    _exit(127);
  }
  Reaper varnix{pid};
  close(out[1]);
  std::string head;
  char buffer[64];
  while (head.size() < 200) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  varnix.reaped = true;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(keyboard.as_it_was()) << "the terminal was left changed";
  EXPECT_TRUE(line.as_it_was()) << "the serial line was left changed";
}

}  // namespace
}  // namespace varnix::e2e
