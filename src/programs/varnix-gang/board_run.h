#pragma once
// One board's varnix as a child process: its keys on a pipe (stdin), its
// console (stdout), its host messages (stderr) and its --progress lines (on
// descriptor 3) read back through pipes. On POSIX the child runs in a
// process group of its own, so that a terminal's Ctrl-C reaches the gang
// alone, which forwards it; on Windows the console hands its stop to every
// run itself.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types/wait_handle.h"

namespace gang {

// The descriptor that the child's --progress=fd:N names.
constexpr int child_progress_fd = 3;

class BoardRun {
 public:
  BoardRun();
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
  // Asks the child to stop as the operator's stop `number` asks the gang
  // (SIGINT, SIGTERM, SIGHUP), so that it puts its port back (on Windows
  // the console's stop has reached it already); a child that was stopped
  // (SIGSTOP) is continued, so that the stop reaches it.
  void stop(int number) const;
  // Ends the child at once (SIGKILL; on Windows, its process ended): for a
  // run that a stop did not end in time.
  void kill() const;

  // What the gang's wait watches for this run: the progress output while it
  // is open, then whatever tells that the other outputs have something.
  std::vector<varnix::platform::WaitHandle> watched() const;
  // Appends what the progress output holds, without waiting; false once it
  // has ended and everything is taken.
  bool take_progress(std::string& bytes);
  // Appends what stdout and stderr hold, without waiting. They are read only
  // now and then: a pipe holds far more than a run writes between two takes.
  void take_outputs(std::string& console, std::string& host);
  bool progress_ended() const;
  bool outputs_closed() const;

  // Waits for the child (its outputs have ended): its exit code, or 128 + the
  // signal that ended it.
  int wait();
  bool running() const;

  struct Child;  // the host's side of the run

 private:
  std::unique_ptr<Child> child_;
};

// Takes the environment variable `name` out of what every later run gets.
void withhold_from_runs(const char* name);

// Where varnix is: `chosen` when given, else beside this program, else the
// name alone, for PATH.
std::string find_varnix(const std::optional<std::string>& chosen);

}  // namespace gang
