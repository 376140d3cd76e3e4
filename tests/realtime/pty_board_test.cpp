// varnix-board itself, through a real pseudo-terminal on the real clock.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/board/board_fixture.h"

// Starts the board program with pipes for stdin and stdout, opens the terminal whose path it
// prints, and checks its answer to a probe byte, its exit code and the FLASH file it leaves.
// BoardProcess owns the child and both pipe ends. Closing its stdin is what tells a serving board
// to end, so close_stdin comes before wait_exit.
extern char** environ;

namespace board::testing {
namespace {

namespace fs = std::filesystem;
// The limit holds for each wait, so first_line and read_bytes may take this long for every byte.
constexpr int patience_ms = 5000;

// The program with its stdin and stdout on pipes; killed if a test leaves it running.
class BoardProcess {
 public:
  explicit BoardProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // If the child kept the write end of its own stdin, it would not see the end of input when
    // close_stdin closes the parent's.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), VARNIX_BOARD_BINARY);
    std::vector<char*> argv;
    // The pointers lead into args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VARNIX_BOARD_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~BoardProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  // Stops at the newline, the end of output or the time limit; an empty result means that no path
  // came.
  std::string first_line() {
    std::string line;
    char c;
    while (wait_readable(stdout_) && read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void close_stdin() {
    close(stdin_);
    stdin_ = -1;
  }

  // The exit code, or -1 when it did not end in time.
  int wait_exit() {
    for (int waited = 0; waited < patience_ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Marks the child as reaped, so the destructor does not kill or wait for it again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // A hang-up also counts as ready; the read after it then gets no byte and ends the caller's
  // loop.
  static bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, patience_ms) == 1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

Bytes read_bytes(int fd, std::size_t count) {
  Bytes got;
  std::uint8_t byte;
  while (got.size() < count && BoardProcess::wait_readable(fd) && read(fd, &byte, 1) == 1) {
    got.push_back(byte);
  }
  return got;
}

TEST(PtyBoard, ServesTheProbeOnTheTerminalItPrints) {
  struct Case {
    const char* wiring;
    Bytes answer;
  };
  for (const Case& c : {Case{"--wiring=one", {0x00, 0x55}}, Case{"--wiring=two", {0x55}}}) {
    SCOPED_TRACE(c.wiring);
    const fs::path flash =
        fs::temp_directory_path() / ("varnix-board-pty-" + std::to_string(getpid()) + ".bin");
    // A file left from before could otherwise satisfy the size check below.
    fs::remove(flash);
    BoardProcess board({c.wiring, "--flash=" + flash.string()});
    const std::string path = board.first_line();
    ASSERT_FALSE(path.empty());
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    termios tio{};
    tcgetattr(fd, &tio);
    // In line mode the 55h would be held back until a newline, and echo would send the answer back
    // to the board.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const std::uint8_t probe = 0x00;
    ASSERT_EQ(write(fd, &probe, 1), 1);
    EXPECT_EQ(read_bytes(fd, c.answer.size()), c.answer);
    close(fd);

    board.close_stdin();
    EXPECT_EQ(board.wait_exit(), 0);
    // A missing file counts as size 0 and fails the comparison, where file_size alone would throw.
    EXPECT_EQ(fs::exists(flash) ? fs::file_size(flash) : 0, flash_size);
    fs::remove(flash);
  }
}

TEST(PtyBoard, BadOptionEndsWithUsageCode) {
  // Stdin stays open here: the program has to end by itself over the option.
  BoardProcess board({"--fault=bogus"});
  EXPECT_EQ(board.wait_exit(), 2);
}

}  // namespace
}  // namespace board::testing
