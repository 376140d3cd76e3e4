/*
 * Forks child processes and measures or controls them until they are reaped. Measured runs go
 * through run_children: it starts them, drains their output pipes together in read_outputs, then
 * takes exit status and resource use from wait4 in reap; run_child is the same path with one
 * argument vector. BusyProcess and PtyBoard instead own a long-lived child, which their
 * destructors stop and reap. A pid or descriptor of -1 means nothing is owned, so a moved-from
 * object's destructor does nothing.
 */
#include "bench/child.h"

#include "platform/host/precise_wakeups.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace varnix::bench {

namespace {

constexpr int board_start_timeout_ms = 5000;
constexpr auto board_stop_grace = std::chrono::seconds(2);
constexpr auto reap_poll = std::chrono::milliseconds(10);
// The status with which a forked child reports that its set-up or exec failed; run_children turns
// it into an error.
constexpr int exec_failed = 127;

// Reads errno, so call it right after the failed call, before anything else can change it.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Pipe {
  int read = -1;
  int write = -1;
  bool open(std::string& error) {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started later: a second board holding the
    // write end of the first one's input would keep that input open after we close ours. The
    // copies dup2 makes in exec_child do not carry the flag.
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
  // Resetting to -1 makes a second close harmless, when the number may already belong to another
  // file.
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// execv's argument vector, made before fork: the child only makes
// async-signal-safe calls until exec.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  // The pointers lead into argv's own strings, so argv must outlive the result and stay unchanged.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// An empty list gives an empty mask, which sched_setaffinity refuses; run_children passes no mask
// at all in that case.
cpu_set_t processor_set(const Processors& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int processor : processors) CPU_SET(static_cast<std::size_t>(processor), &set);
  return set;
}

// Runs in the forked child. Failures leave through _exit, since exit would flush the stdio buffers
// copied from the parent and print their text twice.
[[noreturn]] void exec_child(char* const* args, const char* directory, int input, int output,
                             const cpu_set_t* processors = nullptr,
                             const char* input_file = nullptr) {
  // The directory changes first, so a relative input_file or program path is looked up from there.
  if (directory != nullptr && ::chdir(directory) != 0) ::_exit(exec_failed);
  if (processors != nullptr && ::sched_setaffinity(0, sizeof *processors, processors) != 0)
    ::_exit(exec_failed);
  if (input < 0) input = ::open(input_file != nullptr ? input_file : "/dev/null", O_RDONLY);
  if (input < 0) ::_exit(exec_failed);
  ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::execv(args[0], args);
  ::_exit(exec_failed);
}

// The first line the board prints, within the time-out; empty when none comes.
std::string first_line(int fd) {
  std::string line;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(board_start_timeout_ms);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    // Waits 100 ms at most, so that the deadline is checked again even when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken from the pipe.
    const ssize_t n = ::read(fd, &c, 1);
    // The end of the output before a newline drops the partial line: half a path is of no use to
    // the caller.
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

// For example, 1 s and 250000 us of user time with 500000 us of system time give 1.75.
double cpu_seconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The numbers come in ascending order; the list is empty when the mask cannot be read.
Processors own_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  Processors processors;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(static_cast<std::size_t>(processor), &set)) processors.push_back(processor);
  }
  return processors;
}

std::optional<ChildRun> run_child(const std::vector<std::string>& argv,
                                  const std::filesystem::path& directory, std::string& error,
                                  const Processors& processors,
                                  const std::filesystem::path& input) {
  auto runs = run_children({argv}, directory, processors, error, input);
  if (!runs) return std::nullopt;
  return runs->front();
}

namespace {

// One child from fork to reaping. An output.read of -1 tells read_outputs that there is nothing
// more to collect from it.
struct Started {
  pid_t pid = -1;
  Pipe output;
  std::chrono::steady_clock::time_point started;
  ChildRun run;
};

bool start(Started& child, const std::vector<std::string>& argv, const std::string& directory,
           const cpu_set_t* processors, const std::string& input, std::string& error) {
  if (!child.output.open(error)) return false;
  const auto args = argument_vector(argv);
  // Taken before fork, so that the wall time includes fork and exec.
  child.started = std::chrono::steady_clock::now();
  child.pid = ::fork();
  if (child.pid < 0) {
    error = errno_text("fork");
    return false;
  }
  if (child.pid == 0) {
    exec_child(args.data(), directory.empty() ? nullptr : directory.c_str(), -1, child.output.write,
               processors, input.empty() ? nullptr : input.c_str());
  }
  // As long as the parent held a write end too, read_outputs would never see the end of the
  // output.
  child.output.close_write();
  return true;
}

// Collects every child's standard output until it closes, which is when
// the child ended.
void read_outputs(std::vector<Started>& children) {
  for (;;) {
    // Rebuilt each turn from the outputs still open; fds[i] and open[i] belong to the same child.
    std::vector<pollfd> fds;
    std::vector<Started*> open;
    for (Started& child : children) {
      if (child.output.read < 0) continue;
      fds.push_back({child.output.read, POLLIN, 0});
      open.push_back(&child);
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // After an interrupted poll revents is still 0 and the next turn polls again. A hang-up
      // without data does get past here, and its read of 0 bytes ends that child's output.
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        open[i]->run.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open[i]->run.wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - open[i]->started)
                .count();
        open[i]->output.close_read();
      }
    }
  }
}

// Comes after read_outputs, because a child facing a full pipe would block in its write and never
// end. wait4 reports this one child's usage, not a sum over all children reaped so far.
void reap(Started& child) {
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  child.run.cpu_s = cpu_seconds(usage);
  child.run.max_rss_kib = usage.ru_maxrss;
  child.run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::vector<ChildRun>> run_children(
    const std::vector<std::vector<std::string>>& argvs, const std::filesystem::path& directory,
    const Processors& processors, std::string& error, const std::filesystem::path& input) {
  const std::string dir = directory.string();
  const std::string input_file = input.string();
  const cpu_set_t set = processor_set(processors);
  // Made at full size and not grown: copying a Started would leave two Pipes closing the same
  // descriptors.
  std::vector<Started> children(argvs.size());
  std::size_t started = 0;
  for (; started < argvs.size(); ++started) {
    if (!start(children[started], argvs[started], dir, processors.empty() ? nullptr : &set,
               input_file, error))
      break;
  }
  read_outputs(children);
  // Only children that were started have a pid; wait4 on the default -1 would take any child, such
  // as a running board.
  for (std::size_t i = 0; i < started; ++i) reap(children[i]);
  if (started < argvs.size()) return std::nullopt;
  std::vector<ChildRun> runs;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].run.exit_code == exec_failed) {
      error = "cannot run " + argvs[i].front() + " (or pin it to its processors)";
      return std::nullopt;
    }
    runs.push_back(std::move(children[i].run));
  }
  return runs;
}

std::optional<BusyProcess> BusyProcess::start(int processor, std::string& error) {
  const cpu_set_t set = processor_set({processor});
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errno_text("fork");
    return std::nullopt;
  }
  if (pid == 0) {
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(exec_failed);
    // volatile makes each step a real load and store, so the compiler cannot drop the loop.
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
  }
  return BusyProcess(pid);
}

BusyProcess::BusyProcess(BusyProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

BusyProcess::~BusyProcess() {
  // A moved-from object must stop here: kill with -1 signals every process we are allowed to
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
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
  if (pid == 0) {
    // The board stands for hardware, which answers on time: its sleeps end
    // when they should, also on a loaded machine, so that what a run
    // measures is VARNIX. exec replaces the process before any destructor
    // could put the settings back.
    alignas(platform::PreciseWakeups) unsigned char settings[sizeof(platform::PreciseWakeups)];
    new (settings) platform::PreciseWakeups;
    exec_child(args.data(), nullptr, input.read, output.write);
  }
  // With these ends closed, the board's early death shows up in first_line as the end of its
  // output.
  input.close_read();
  output.close_write();
  // Takes the write end away from the Pipe, whose destructor would close it on return and so stop
  // the board.
  PtyBoard board(pid, std::exchange(input.write, -1), first_line(output.read));
  // On this path board's own destructor closes the input and reaps the process.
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
  // Closing the input is the request to stop, so it has to come before the wait.
  if (input_ >= 0) ::close(input_);
  if (pid_ <= 0) return;
  const auto give_up = std::chrono::steady_clock::now() + board_stop_grace;
  // waitpid gives 0 while the board still runs. It is asked every 10 ms for about 2 s; after that
  // SIGTERM and a blocking wait follow.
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
