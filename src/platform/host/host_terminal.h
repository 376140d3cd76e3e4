#pragma once
// The process's standard input as the keyboard. A terminal is put into
// no-echo, non-canonical mode for the run and put back on every way out: the
// destructor, process exit, and SIGINT, SIGTERM and SIGHUP (whose arrival the
// machine sees at its next yield point and turns into exit code 1). Input that
// is not a terminal gives its bytes as keys.

#include <string>

namespace varnix::platform {

class HostTerminal {
 public:
  HostTerminal();
  // The keyboard read from `input_fd` instead of stdin.
  explicit HostTerminal(int input_fd);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // stdin's descriptor for poll(); -1 once the input has ended.
  int descriptor() const;
  // Appends the bytes waiting on stdin, without blocking. false once the
  // input has ended (end of file or error) and nothing more will come.
  bool read_keys(std::string& keys);
  // Puts the terminal back now (also done by the destructor).
  void restore();

  // A terminating signal arrived; the signal number, or 0.
  static int stop_signal();
  // Installs the handlers of SIGINT, SIGTERM and SIGHUP (once per process).
  static void install_signal_handlers();

 private:
  int fd_;
  bool ended_ = false;
  bool changed_mode_ = false;
};

}  // namespace varnix::platform
