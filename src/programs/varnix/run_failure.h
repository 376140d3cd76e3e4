#pragma once
// Why a run failed, as its record and its last progress line tell it: the
// failure as printed (on the console or on stderr), what sort it was, and
// what the host added about it. Filled as the run goes, by the host's own
// checks and by the failure's explanation, and read once the run is over.

#include <optional>
#include <string>
#include <vector>

#include "programs/common/vocabulary.h"
#include "programs/varnix/run_record.h"
#include "programs/varnix/stderr_log.h"

namespace varnix {

class RunFailure {
 public:
  explicit RunFailure(StderrLog& log) : log_(log) {}

  // A failure of the host's own: said on stderr, and kept.
  void host(FailureKind kind, const std::string& message);
  // What the host saw of a failed stage, beside the console's own words:
  // said on stderr, and kept among the notes.
  void note(const std::string& line);
  // An output after the run failed a run that went right: its reason is
  // the last line said.
  void output();

  std::optional<std::string> message;  // the failure as printed
  std::optional<FailureKind> kind;     // why the run failed, once it did
  std::vector<std::string> notes;      // the host's words on stderr about a failed stage
  bool console_says = true;            // the console's last line tells the failure
  std::optional<RunRecord::Ending> ended_by;
  std::optional<std::string> phase;  // where it failed, when the run's own phases do not tell

 private:
  StderrLog& log_;
};

}  // namespace varnix
