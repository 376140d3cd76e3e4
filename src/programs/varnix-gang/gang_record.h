#pragma once
// Each board's run record in the gang's records file: the record that its
// varnix wrote (into a file of its own), with what the gang adds, appended
// by the gang alone, one whole line at a time.

#include <filesystem>
#include <optional>
#include <string>

#include "programs/common/vocabulary.h"

namespace gang {

struct RecordPlace {
  int round = 1;
  int index = 1;  // the board's, 1-based
  int attempt = 1;
  std::string port;
  std::string label;    // the socket's
  std::string session;  // the gang's: one per start
  // The board's last attempt in the round: no retry followed.
  bool final = true;
};

// What the gang knows of a run that left no record.
struct RunEnd {
  int exit_code = 1;
  std::string message;
  std::optional<varnix::FailureKind> kind;
  std::string started;  // ISO 8601, as a record has it
  std::string ended;
  double seconds = 0;
};

// The record line with a "gang" object (round, index, attempt, port,
// label, session, final) added; when the run left no record (it died, or
// never started), a short one of the gang's own with a fresh id, the gang's
// session, and how the run ended.
std::string gang_record_line(const std::optional<std::string>& run_record, const RecordPlace& place,
                             const RunEnd& end);

}  // namespace gang
