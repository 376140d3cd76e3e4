#pragma once
// One board's varnix as a child process: its keys on a pipe (stdin), its
// console (stdout), its host messages (stderr) and its --progress lines (on
// descriptor 3) read back through pipes. The child runs in a process group
// of its own, so that a terminal's Ctrl-C reaches the gang alone, which
// forwards it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace gang {

// The descriptor that the child's --progress=fd:N names.
constexpr int child_progress_fd = 3;

class BoardRun {
 public:
  BoardRun() = default;
  ~BoardRun();
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  // Starts `program` with `args` (args[0] is its name); false with the
  // reason in `error`.
  bool start(const std::string& program, const std::vector<std::string>& args, std::string& error);

  // The operator's key for the child's reset prompt; then no more keys come
  // (a later wait for a key takes ESC, as from a script).
  void give_key(char key);
  void end_keys();
  void signal(int number) const;

  // The output pipes still open: progress, stdout, stderr (-1 once closed).
  int progress_fd() const { return outputs_[0]; }
  int stdout_fd() const { return outputs_[1]; }
  int stderr_fd() const { return outputs_[2]; }
  // Reads what one pipe holds into `bytes`; false at its end (then closed).
  bool read_from(int fd, std::string& bytes);
  bool outputs_closed() const;

  // Waits for the child (its pipes have ended): its exit code, or 128 + the
  // signal that ended it.
  int wait();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  int outputs_[3] = {-1, -1, -1};
};

// Where varnix is: `chosen` when given, else beside this program, else the
// name alone, for PATH.
std::string find_varnix(const std::optional<std::string>& chosen);

}  // namespace gang
