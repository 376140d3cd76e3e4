#pragma once
// Running the programs under measurement: one child process at a time, its
// wall time from fork to reaping, and its own resource use from wait4.

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnix::bench {

struct ChildRun {
  int exit_code = -1;  // -1: it did not exit normally
  double wall_s = 0;
  double cpu_s = 0;  // user + system
  long max_rss_kib = 0;
  std::string output;  // its standard output
};

// Processors by number, as `taskset -c` takes them; empty: wherever the
// scheduler likes.
using Processors = std::vector<int>;

// User and system time together, in seconds.
double cpu_seconds(const rusage& usage);

// The processors this process may run on.
Processors own_processors();

// Runs `argv` in `directory` with standard input from `input` (empty:
// /dev/null); its standard error goes to ours, so that a failure speaks for
// itself.
std::optional<ChildRun> run_child(const std::vector<std::string>& argv,
                                  const std::filesystem::path& directory, std::string& error,
                                  const Processors& processors = {},
                                  const std::filesystem::path& input = {});

// Runs every argument vector at once, each on `processors`, and returns when
// all have ended, in the same order. A child's wall time ends when its
// standard output closes.
std::optional<std::vector<ChildRun>> run_children(
    const std::vector<std::vector<std::string>>& argvs, const std::filesystem::path& directory,
    const Processors& processors, std::string& error, const std::filesystem::path& input = {});

// A process that keeps one processor busy (a compiler, another tool) for as
// long as this object lives.
class BusyProcess {
 public:
  static std::optional<BusyProcess> start(int processor, std::string& error);
  BusyProcess(BusyProcess&& other) noexcept;
  BusyProcess& operator=(BusyProcess&&) = delete;
  ~BusyProcess();

 private:
  explicit BusyProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// The simulated board on a pseudo-terminal (varnix-board), for as long as
// this object lives. It stops when its standard input, a pipe of ours, closes.
class PtyBoard {
 public:
  static std::optional<PtyBoard> start(const std::filesystem::path& binary,
                                       const std::vector<std::string>& options, std::string& error);
  PtyBoard(PtyBoard&& other) noexcept;
  PtyBoard& operator=(PtyBoard&&) = delete;
  ~PtyBoard();

  const std::string& device() const { return device_; }

 private:
  PtyBoard(pid_t pid, int input, std::string device);

  pid_t pid_;
  int input_;  // the write end of the board's standard input
  std::string device_;
};

}  // namespace varnix::bench
