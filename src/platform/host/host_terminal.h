#pragma once
// The process's standard input as the keyboard. A terminal is put into
// no-echo, non-canonical mode for the run and put back on every way out: the
// destructor, process exit, and SIGINT, SIGTERM and SIGHUP (whose arrival the
// machine sees at its next yield point and turns into exit code 1), SIGQUIT
// too; while job control stops the process the terminal is as it was.
// Input that is not a terminal gives its bytes as keys.

#include <string>

#include "platform/types/wait_handle.h"

namespace varnix::platform {

class HostTerminal {
 public:
  HostTerminal();
  // The keyboard read from `input_fd` instead of stdin.
  explicit HostTerminal(int input_fd);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // What turns ready when keys come (stdin's descriptor for poll(), or the
  // console's input handle); no_wait_handle once the input has ended, or
  // where the input cannot be waited on.
  WaitHandle descriptor() const;
  // stdin is a terminal, where an operator types.
  bool is_terminal() const { return is_terminal_; }
  // Appends the bytes waiting on stdin, without blocking. false once the
  // input has ended (end of file or error) and nothing more will come.
  bool read_keys(std::string& keys);
  // Puts the terminal back now (also done by the destructor).
  void restore();
  // Job control: the terminal as it was while the process is stopped, and
  // the key mode again once it runs on (in the foreground only).
  void suspend();
  void resume();

  // A terminating signal arrived; the signal number, or 0.
  static int stop_signal();
  // The system's words for a signal from stop_signal(), e.g. "Terminated".
  static std::string signal_name(int number);
  // SIGTSTP asked the process to stop, SIGCONT said that it runs on; each
  // true once per arrival.
  static bool take_suspend_request();
  static bool take_continued();
  // Stops the process as SIGTSTP does by default; returns once it runs on.
  static void stop_process();
  // Installs the handlers of SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and
  // SIGCONT, and ignores SIGPIPE (once per process).
  static void install_signal_handlers();

 private:
  void enter_key_mode();

  int fd_;
  bool is_terminal_;
  bool ended_ = false;
  bool changed_mode_ = false;
};

}  // namespace varnix::platform
