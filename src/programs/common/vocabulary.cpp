/*
 * Turns phases and failure kinds into the fixed words that programs exchange, and failure words
 * back into kinds. A run phase or a progress step first goes through a phase_of overload, and
 * phase_name then spells the result. Failure kinds go both ways through one table, so the two
 * directions cannot drift apart.
 */
#include "programs/common/vocabulary.h"

#include <utility>

namespace varnix {

namespace {

// Each kind and each word may stand here only once, since both searches stop at the first match. A
// new kind without a row would be spelled "host" and read back as Host.
constexpr std::pair<FailureKind, std::string_view> kind_names[] = {
    {FailureKind::NoAnswer, "no-answer"},
    {FailureKind::UploadRefused, "upload-refused"},
    {FailureKind::EraseFailed, "erase-failed"},
    {FailureKind::WriteRefused, "write-refused"},
    {FailureKind::VerifyMismatch, "verify-mismatch"},
    {FailureKind::LostLine, "lost-line"},
    {FailureKind::OperatorStop, "operator-stop"},
    {FailureKind::Signal, "signal"},
    {FailureKind::Host, "host"},
    {FailureKind::Output, "output"},
    {FailureKind::Input, "input"},
    {FailureKind::Option, "option"},
};

}  // namespace

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Link:
      return "link";
    case Phase::Load:
      return "load";
    case Phase::Reset:
      return "reset";
    case Phase::Probe:
      return "probe";
    case Phase::Upload:
      return "upload";
    case Phase::Erase:
      return "erase";
    case Phase::Write:
      return "write";
    case Phase::Verify:
      return "verify";
    case Phase::Read:
      return "read";
    // Shares the return after the switch with any value outside the enum, so no path ends without
    // a word.
    case Phase::Done:
      break;
  }
  return "done";
}

Phase phase_of(platform::ProgressStep step) {
  using platform::ProgressStep;
  switch (step) {
    case ProgressStep::Probe:
      return Phase::Probe;
    case ProgressStep::Upload:
      return Phase::Upload;
    case ProgressStep::Erase:
      return Phase::Erase;
    case ProgressStep::Write:
      return Phase::Write;
    case ProgressStep::Verify:
      return Phase::Verify;
    case ProgressStep::Read:
      break;
  }
  return Phase::Read;
}

std::optional<Phase> phase_of(RunPhase phase) {
  switch (phase) {
    case RunPhase::Link:
      return Phase::Link;
    case RunPhase::Load:
      return Phase::Load;
    case RunPhase::ResetPrompt:
      return Phase::Reset;
    // Neither maps to one phase: an operation may erase, write or verify, so the caller must wait
    // for a step and use the other overload.
    case RunPhase::Bootstrap:
    case RunPhase::Operation:
      return std::nullopt;
    case RunPhase::Closing:
      break;
  }
  return Phase::Done;
}

std::string_view failure_kind_name(FailureKind kind) {
  for (const auto& [which, name] : kind_names) {
    if (which == kind) return name;
  }
  return "host";
}

// The match is exact and case-sensitive: "lost-line" gives LostLine, while "Lost-Line" or an empty
// name gives nothing.
std::optional<FailureKind> failure_kind_named(std::string_view name) {
  for (const auto& [which, known] : kind_names) {
    if (known == name) return which;
  }
  return std::nullopt;
}

}  // namespace varnix
