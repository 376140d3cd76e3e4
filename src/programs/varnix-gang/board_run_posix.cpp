#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "programs/varnix-gang/board_run.h"
#include "programs/varnix-gang/own_program.h"

extern char** environ;

namespace gang {
namespace {

constexpr std::size_t read_chunk = 4096;
// One take reads at most a full pipe: a child that floods one output holds
// up neither the others nor the table.
constexpr int reads_per_take = 16;

// Leaves -1 behind, so closing twice does no harm and the state queries see the end.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Has no destructor: whoever makes a pipe must close its ends or hand them on.
struct Pipe {
  int read = -1;
  int write = -1;
  bool make() {
    int fds[2];
    // Without O_CLOEXEC, children started for other boards would inherit these ends, and an output
    // would not reach its end while one of them still held the write side.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_both() {
    close_fd(read);
    close_fd(write);
  }
};

// The child's signals as a new program's: none blocked, and the gang's
// ignored SIGPIPE back to its default.
void reset_signals(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The attributes set above take effect only through these flags. Process group 0 gives the child
  // a new group under its own pid.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

// Appends what `fd` holds now; false at its end, when it is closed.
bool read_now(int& fd, std::string& bytes) {
  // With 5000 bytes waiting, the first read takes 4096 and the second 904, which is short and ends
  // the take. After 16 full reads (65536 bytes) the rest stays for the next take. A read of 0 is
  // the end of the pipe; it closes the descriptor, as does an error other than EINTR or EAGAIN.
  char buffer[read_chunk];
  for (int reads = 0; fd >= 0 && reads < reads_per_take; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      // Less than asked for: the pipe is empty now (its end shows at the next wake).
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    close_fd(fd);
  }
  return fd >= 0;
}

}  // namespace

// The gang's ends of the pipes: `keys` is written to, the other three are read.
struct BoardRun::Child {
  pid_t pid = -1;
  int keys = -1;
  int progress = -1;
  int console = -1;
  int host = -1;
};

BoardRun::BoardRun() : child_(std::make_unique<Child>()) {}

BoardRun::~BoardRun() {
  // A child not yet waited for is killed first, so that waitpid does not block on it and no zombie
  // remains.
  Child& c = *child_;
  if (c.pid > 0) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
  }
  for (int* fd : {&c.keys, &c.progress, &c.console, &c.host}) close_fd(*fd);
}

bool BoardRun::start(const std::string& program, const std::vector<std::string>& args,
                     std::string& error) {
  Pipe keys, progress, out, err;
  if (!keys.make() || !progress.make() || !out.make() || !err.make()) {
    error = std::string("cannot make the pipes for a board's run: ") + std::strerror(errno);
    // Pipes that were never made still hold -1, so all four can be closed alike.
    for (Pipe* pipe : {&keys, &progress, &out, &err}) pipe->close_both();
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, keys.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  // Comes last because the keys pipe may itself have got descriptor 3 here; its read end must be
  // copied to stdin before 3 is replaced. The copies made by dup2 do not carry O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, progress.write, child_progress_fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  reset_signals(attributes);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // As in a shell, a name without a slash is looked up in PATH.
  const bool searched = program.find('/') == std::string::npos;
  Child& c = *child_;
  const int failed =
      searched
          ? ::posix_spawnp(&c.pid, program.c_str(), &actions, &attributes, argv.data(), environ)
          : ::posix_spawn(&c.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends must be closed here: while the gang held a write end, the outputs would never
  // show their end.
  close_fd(keys.read);
  close_fd(progress.write);
  close_fd(out.write);
  close_fd(err.write);
  c.keys = keys.write;
  c.progress = progress.read;
  c.console = out.read;
  c.host = err.read;
  // Every output is read when it has something, never waited on.
  for (int fd : {c.progress, c.console, c.host}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  if (failed == 0) return true;
  // After a failed spawn the pid is unspecified; -1 keeps stop and the destructor from signalling
  // a stranger.
  c.pid = -1;
  error = "cannot start " + program + ": " + std::strerror(failed);
  return false;
}

void BoardRun::give_key(char key) {
  if (child_->keys >= 0) {
    // A child that has ended already takes no key: EPIPE, and SIGPIPE is ignored.
    while (::write(child_->keys, &key, 1) < 0 && errno == EINTR) {
    }
  }
  // One key is all a run gets: the child reads end of file after it.
  end_keys();
}

void BoardRun::end_keys() { close_fd(child_->keys); }

void BoardRun::stop(int number) const {
  if (child_->pid <= 0) return;
  ::kill(child_->pid, number);
  // The stop waits for a stopped child until it goes on: the whole group,
  // as a job's stop had stopped it.
  ::kill(-child_->pid, SIGCONT);
}

void BoardRun::kill() const {
  if (child_->pid > 0) ::kill(-child_->pid, SIGKILL);
}

std::vector<varnix::platform::WaitHandle> BoardRun::watched() const {
  const Child& c = *child_;
  // Console or host text alone wakes nobody while progress is open. Once all three have closed,
  // the list is empty.
  if (c.progress >= 0) return {c.progress};
  std::vector<varnix::platform::WaitHandle> fds;
  for (int fd : {c.console, c.host}) {
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

bool BoardRun::take_progress(std::string& bytes) { return read_now(child_->progress, bytes); }

void BoardRun::take_outputs(std::string& console, std::string& host) {
  read_now(child_->console, console);
  read_now(child_->host, host);
}

bool BoardRun::progress_ended() const { return child_->progress < 0; }

bool BoardRun::outputs_closed() const {
  return child_->progress < 0 && child_->console < 0 && child_->host < 0;
}

// Blocks until the child ends. Call it once for each started child: the pid is -1 afterwards,
// which waitpid would take as any child.
int BoardRun::wait() {
  int status = 0;
  while (::waitpid(child_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_->pid = -1;
  close_fd(child_->keys);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

bool BoardRun::running() const { return child_->pid > 0; }

void withhold_from_runs(const char* name) { ::unsetenv(name); }

std::string find_varnix(const std::optional<std::string>& chosen) {
  if (chosen) return *chosen;
  if (const auto self = own_program_path()) {
    const std::filesystem::path beside = self->parent_path() / "varnix";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "varnix";
}

}  // namespace gang
