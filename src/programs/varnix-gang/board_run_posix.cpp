#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "programs/varnix-gang/board_run.h"

extern char** environ;

namespace gang {
namespace {

constexpr std::size_t read_chunk = 4096;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool make() {
    int fds[2];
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
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace

BoardRun::~BoardRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(keys_);
  for (int& fd : outputs_) close_fd(fd);
}

bool BoardRun::start(const std::string& program, const std::vector<std::string>& args,
                     std::string& error) {
  Pipe keys, progress, out, err;
  if (!keys.make() || !progress.make() || !out.make() || !err.make()) {
    error = std::string("cannot make the pipes for a board's run: ") + std::strerror(errno);
    for (Pipe* pipe : {&keys, &progress, &out, &err}) pipe->close_both();
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, keys.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, progress.write, child_progress_fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  reset_signals(attributes);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const bool searched = program.find('/') == std::string::npos;
  const int failed =
      searched ? ::posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ)
               : ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(keys.read);
  close_fd(progress.write);
  close_fd(out.write);
  close_fd(err.write);
  keys_ = keys.write;
  outputs_[0] = progress.read;
  outputs_[1] = out.read;
  outputs_[2] = err.read;
  if (failed == 0) return true;
  pid_ = -1;
  error = "cannot start " + program + ": " + std::strerror(failed);
  return false;
}

void BoardRun::give_key(char key) {
  if (keys_ >= 0) {
    // A child that has ended already takes no key: EPIPE, and SIGPIPE is ignored.
    while (::write(keys_, &key, 1) < 0 && errno == EINTR) {
    }
  }
  end_keys();
}

void BoardRun::end_keys() { close_fd(keys_); }

void BoardRun::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

bool BoardRun::read_from(int fd, std::string& bytes) {
  char buffer[read_chunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    for (int& output : outputs_) {
      if (output == fd) close_fd(output);
    }
    return false;
  }
}

bool BoardRun::outputs_closed() const {
  return outputs_[0] < 0 && outputs_[1] < 0 && outputs_[2] < 0;
}

int BoardRun::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  close_fd(keys_);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::string find_varnix(const std::optional<std::string>& chosen) {
  if (chosen) return *chosen;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = self.parent_path() / "varnix";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "varnix";
}

}  // namespace gang
