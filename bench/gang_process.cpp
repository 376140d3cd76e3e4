/*
 * Runs a program as a child with a pipe for its standard input and a file for its output, and
 * splits its processor time from that of its own children. start() forks and hands the pid and the
 * pipe's write end to the object; press() and running() serve while it runs; finish() closes the
 * pipe, waits, reads the times and reaps. An object dropped without finish() terminates and reaps
 * its child itself.
 */
#include "bench/gang_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace varnix::bench {
namespace {

// utime, stime, cutime and cstime of /proc/PID/stat, in seconds.
std::optional<std::array<double, 4>> process_times(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold spaces or a ')', so only the last
  // ')' marks its end.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // Skipping ") " makes words[0] the third field, the state; utime, the fourteenth, is then
  // words[11].
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.size() < 15) return std::nullopt;
  // The kernel counts in clock ticks: 250 ticks at 100 a second are 2.5 s.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::array<double, 4>{std::stod(words[11]) / tick, std::stod(words[12]) / tick,
                               std::stod(words[13]) / tick, std::stod(words[14]) / tick};
}

}  // namespace

std::optional<GangProcess> GangProcess::start(const std::vector<std::string>& argv,
                                              const std::filesystem::path& work,
                                              const Processors& processors, std::string& error) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int processor : processors) CPU_SET(static_cast<std::size_t>(processor), &set);
  // These pointers borrow from `argv`, which must not be empty, since args[0] is the program to
  // execute.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string output = (work / "gang-output.txt").string();
  int keys[2];
  // Close-on-exec keeps the write end out of the gang; holding it, the gang would never see its
  // own input end. The dup2 copies do not inherit the flag.
  if (::pipe2(keys, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(keys[0]);
    ::close(keys[1]);
    error = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    ::sched_setaffinity(0, sizeof set, &set);
    // Opened before chdir, so that a relative `work` still resolves from the bench's directory.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A child that fails here or at execv ends with 127. start() has succeeded by then, so the
    // caller sees it only as finish()'s exit code.
    if (out < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
    ::dup2(keys[0], STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(keys[0]);
  return GangProcess(pid, keys[1]);
}

GangProcess::GangProcess(pid_t pid, int keys)
    : pid_(pid), keys_(keys), started_(std::chrono::steady_clock::now()) {}

GangProcess::GangProcess(GangProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      keys_(std::exchange(other.keys_, -1)),
      started_(other.started_) {}

GangProcess::~GangProcess() {
  if (keys_ >= 0) ::close(keys_);
  // No child is left after a move or finish(). The check matters: kill with -1 would signal every
  // process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

bool GangProcess::press(std::string_view keys) {
  // A gang that has ended reads no more: its pipe's end must not end the bench.
  ::signal(SIGPIPE, SIG_IGN);
  while (!keys.empty()) {
    // A write may take only part: 3 of 5 keys taken leaves 2 for the next pass. With the gang gone
    // it fails, and press() returns false.
    const ssize_t n = ::write(keys_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool GangProcess::running() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended gang unreaped for finish(). With WNOHANG, si_pid stays 0 while it
  // still runs.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return false;
  return info.si_pid == 0;
}

// Its times are read while it is a zombie, when they are final and not yet gone.
std::optional<GangRun> GangProcess::finish(std::string& error) {
  // Closed before the wait, or a gang reading to the end of its input would never end.
  if (keys_ >= 0) ::close(std::exchange(keys_, -1));
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
  }
  GangRun run;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const auto times = process_times(pid_);
  int status = 0;
  ::waitpid(std::exchange(pid_, -1), &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Checked only after the reaping, so this failure leaves no zombie and the destructor has
  // nothing to do.
  if (!times) {
    error = "cannot read the gang's times";
    return std::nullopt;
  }
  run.own_cpu_s = (*times)[0] + (*times)[1];
  run.children_cpu_s = (*times)[2] + (*times)[3];
  return run;
}

std::optional<GangRun> run_gang(const std::vector<std::string>& argv,
                                const std::filesystem::path& work, const Processors& processors,
                                std::string& error) {
  auto gang = GangProcess::start(argv, work, processors, error);
  if (!gang) return std::nullopt;
  return gang->finish(error);
}

}  // namespace varnix::bench
