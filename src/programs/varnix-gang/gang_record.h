#pragma once
// Each board's run record in the gang's records file: the record that its
// varnix wrote (into a file of its own), with what the gang adds, appended
// by the gang alone, one whole line at a time.

#include <filesystem>
#include <optional>
#include <string>

namespace gang {

struct RecordPlace {
  int round = 1;
  int index = 1;  // the board's, 1-based
  int attempt = 1;
  std::string port;
  std::string label;  // the socket's
};

// The record line with a "gang" object (round, index, attempt, port, label) added;
// when the run left no record (it died, or never started), a short one of
// the gang's own with its exit code and message.
std::string gang_record_line(const std::optional<std::string>& run_record, const RecordPlace& place,
                             int exit_code, const std::string& message);

}  // namespace gang
