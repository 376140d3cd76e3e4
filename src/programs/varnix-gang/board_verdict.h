#pragma once
// Whether a board was programmed, read from its run's record alone: a run
// counts only when its record says that it wrote the image (or, in a compare
// round, compared it), checked it when the gang asked for the check, and
// succeeded. Every other ending is a failed board, whatever the exit code.

#include <optional>
#include <string>

namespace gang {

// What the gang asked each run to do.
enum class RoundKind { Write, Compare };

struct RunAsked {
  RoundKind kind = RoundKind::Write;
  bool verify = true;  // the write's check (a compare is a check itself)
};

struct BoardVerdict {
  bool passed = false;
  // Why a board failed although its run said nothing (""): the run exited 0
  // but its record does not show the work done.
  std::string reason;
};

// `record` is the run's record line, none when it left none; `exit_code` is
// what the run ended with (128 + N for a signal).
BoardVerdict board_verdict(const std::optional<std::string>& record, int exit_code,
                           const RunAsked& asked);

}  // namespace gang
