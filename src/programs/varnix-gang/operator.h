#pragma once
// The gang's operator: keys from standard input (a terminal or console
// taken out of line mode and echo for the gang's run, with Ctrl-C left on;
// or a script's pipe), and the stops (SIGINT, SIGTERM and SIGHUP; on
// Windows Ctrl-C, Ctrl-Break and closing the console), which the gang's
// waits hear beside its boards.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/types/wait_handle.h"
#include "programs/varnix-gang/board_table.h"

namespace gang {

class OperatorKeys {
 public:
  OperatorKeys();
  ~OperatorKeys();
  OperatorKeys(const OperatorKeys&) = delete;
  OperatorKeys& operator=(const OperatorKeys&) = delete;

  // What turns ready when a key comes (no_wait_handle once none can come).
  varnix::platform::WaitHandle wait_handle() const;
  bool terminal() const;
  // Keys typed while the boards ran answer no prompt.
  void discard_typeahead() const;
  // One key; nullopt when the input has ended.
  std::optional<char> read_key() const;
  // One character of typed text: what comes at once is each a character (a
  // barcode scanner types faster than a read), kept for the next calls; an
  // escape sequence stands for ESC. nullopt when the input has ended.
  std::optional<char> read_typed() const;
  // Characters of typed text are waiting already, with no wait for a key.
  bool typed_waiting() const;

  struct State;  // the host's side of the keyboard

 private:
  std::unique_ptr<State> state_;
};

// The stops, caught for the gang's lifetime.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What turns ready when a stop comes.
  varnix::platform::WaitHandle wait_handle() const;
  // The stop that came (its signal number), or 0; each stop is taken once.
  int take() const;
};

// A stop's name as the table says it, e.g. "SIGINT".
std::string stop_name(int number);

// Standard output made ready for the table; whether it is a terminal.
bool open_table_output();
// The terminal's size as it is now (80 by 24 when it does not say), asked
// at each drawing so that the table follows a resize.
TableSize table_size();
// Where the table goes: standard output, written as the host's console takes
// its bytes.
std::ostream& table_output();

}  // namespace gang
