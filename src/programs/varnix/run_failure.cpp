/*
 * Collects a run's failure: a later message or kind replaces the earlier one, while notes add up.
 */
#include "programs/varnix/run_failure.h"

namespace varnix {

void RunFailure::host(FailureKind failure_kind, const std::string& text) {
  log_.say(text);
  message = text;
  kind = failure_kind;
}

void RunFailure::note(const std::string& line) {
  log_.say(line);
  notes.push_back(line);
}

void RunFailure::output() {
  phase = "output";
  kind = FailureKind::Output;
  const std::vector<std::string>& said = log_.lines();
  // With nothing said on stderr, an earlier message stays.
  if (!said.empty()) message = said.back();
}

}  // namespace varnix
