#pragma once
// The gang's operator: keys from standard input (a terminal taken out of
// line mode and echo for the gang's run, with Ctrl-C left on; or a script's
// pipe), and the stop signals, which arrive as bytes on a pipe so that the
// gang's one poll hears them beside its boards.

#include <termios.h>

#include <optional>

namespace gang {

class OperatorKeys {
 public:
  OperatorKeys();
  ~OperatorKeys();
  OperatorKeys(const OperatorKeys&) = delete;
  OperatorKeys& operator=(const OperatorKeys&) = delete;

  int fd() const;
  bool terminal() const { return saved_.has_value(); }
  // Keys typed while the boards ran answer no prompt.
  void discard_typeahead() const;
  // One key; nullopt when the input has ended.
  std::optional<char> read_key() const;

 private:
  std::optional<termios> saved_;
};

// SIGINT, SIGTERM and SIGHUP, caught for the gang's lifetime.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int fd() const;
  // The signal that came (read off the pipe), or 0.
  int take() const;
};

// The terminal's width in columns (80 when it does not say), or 0 when
// standard output is no terminal.
int terminal_width();

}  // namespace gang
