#pragma once
// The words that varnix and varnix-gang share, so that each reads what the
// other says: the exit codes, the names of a run's phases (the same in its
// --progress lines and in its record's "phases"), and the kinds of failure
// that a run's record and its progress end line carry.

#include <optional>
#include <string_view>

#include "platform/types/progress_step.h"
#include "varnix/app/run.h"

namespace varnix {

// ---- exit codes, of varnix and of varnix-gang alike
constexpr int exit_success = 0;  // the run went right (a gang: every board was programmed)
constexpr int exit_failure = 1;  // a run failed or was stopped (a gang: any board did)
constexpr int exit_refused = 2;  // a bad option or a host that cannot do it: nothing was tried

// ---- phases: each step of a run as the host follows it. The bootstrap and
// the operation are told by their steps (probe and upload; erase, write,
// verify or read), which a write may alternate (a sector erased before its
// blocks are written).
enum class Phase {
  Link,    // the port opened
  Load,    // the input files read into the image (a write only)
  Reset,   // the reset box and its key
  Probe,   // the ROM bootstrap loader looked for
  Upload,  // the secondary loader sent and started
  Erase,
  Write,
  Verify,
  Read,
  Done,  // the closing steps: the link closed, the end signal
};

std::string_view phase_name(Phase phase);
// The phase that a step of the run names.
Phase phase_of(platform::ProgressStep step);
// The phase that a run phase begins; none for the bootstrap and the
// operation, which their first step names.
std::optional<Phase> phase_of(RunPhase phase);

// ---- why a run failed
enum class FailureKind {
  NoAnswer,        // the target did not answer (no ROM loader, a loader gone quiet)
  UploadRefused,   // the secondary loader was not taken or did not start
  EraseFailed,     // a FLASH erase did not finish
  WriteRefused,    // the loader refused a block of the write
  VerifyMismatch,  // the board does not hold the image (the check, a compare)
  LostLine,        // the serial device went away during the run
  OperatorStop,    // the operator said no at the reset prompt (ESC)
  Signal,          // a signal, or a reader of the output that went away, ended it
  Host,            // the host cannot do it: a port that cannot work
  Output,          // an output could not be written or would destroy a file
  Input,           // an input file is missing or cannot be programmed as it is
  Option,          // an option or a combination of options is refused
};

std::string_view failure_kind_name(FailureKind kind);
// The kind a name gives, as a record or a progress line carries it.
std::optional<FailureKind> failure_kind_named(std::string_view name);

}  // namespace varnix
