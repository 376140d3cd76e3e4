#include "bench/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace varnix::bench {

namespace {

constexpr int board_start_timeout_ms = 5000;
constexpr auto board_stop_grace = std::chrono::seconds(2);
constexpr auto reap_poll = std::chrono::milliseconds(10);
constexpr int exec_failed = 127;

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Pipe {
  int read = -1;
  int write = -1;
  bool open(std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = errno_text("pipe");
      return false;
    }
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_read() { close_fd(read); }
  void close_write() { close_fd(write); }
  ~Pipe() {
    close_read();
    close_write();
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// execv's argument vector, made before fork: the child only makes
// async-signal-safe calls until exec.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

[[noreturn]] void exec_child(char* const* args, const char* directory, int input, int output) {
  if (directory != nullptr && ::chdir(directory) != 0) ::_exit(exec_failed);
  if (input < 0) input = ::open("/dev/null", O_RDONLY);
  ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::execv(args[0], args);
  ::_exit(exec_failed);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

// The first line the board prints, within the time-out; empty when none comes.
std::string first_line(int fd) {
  std::string line;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(board_start_timeout_ms);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

std::optional<ChildRun> run_child(const std::vector<std::string>& argv,
                                  const std::filesystem::path& directory, std::string& error) {
  Pipe output;
  if (!output.open(error)) return std::nullopt;
  const std::string dir = directory.string();
  const auto args = argument_vector(argv);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errno_text("fork");
    return std::nullopt;
  }
  if (pid == 0) exec_child(args.data(), dir.empty() ? nullptr : dir.c_str(), -1, output.write);
  output.close_write();
  ChildRun run;
  run.output = read_all(output.read);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  run.max_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run.exit_code == exec_failed) {
    error = "cannot run " + argv.front();
    return std::nullopt;
  }
  return run;
}

std::optional<PtyBoard> PtyBoard::start(const std::filesystem::path& binary,
                                        const std::vector<std::string>& options,
                                        std::string& error) {
  Pipe input;
  Pipe output;
  if (!input.open(error) || !output.open(error)) return std::nullopt;
  std::vector<std::string> argv{binary.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  const auto args = argument_vector(argv);
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errno_text("fork");
    return std::nullopt;
  }
  if (pid == 0) exec_child(args.data(), nullptr, input.read, output.write);
  input.close_read();
  output.close_write();
  PtyBoard board(pid, std::exchange(input.write, -1), first_line(output.read));
  if (board.device_.empty()) {
    error = binary.string() + " printed no terminal path";
    return std::nullopt;
  }
  return board;
}

PtyBoard::PtyBoard(pid_t pid, int input, std::string device)
    : pid_(pid), input_(input), device_(std::move(device)) {}

PtyBoard::PtyBoard(PtyBoard&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      device_(std::move(other.device_)) {}

PtyBoard::~PtyBoard() {
  if (input_ >= 0) ::close(input_);
  if (pid_ <= 0) return;
  const auto give_up = std::chrono::steady_clock::now() + board_stop_grace;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(reap_poll);
  }
}

}  // namespace varnix::bench
