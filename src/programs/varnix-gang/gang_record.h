#pragma once
// Each board's run record in the gang's records file: the record that its
// varnix wrote (into a file of its own), with what the gang adds, appended
// by the gang alone, one whole line at a time.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programs/varnix-gang/locked_image.h"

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
// the gang's own with its exit code and message. Its files are the
// session's locked ones, named as the gang was given them.
std::string gang_record_line(const std::optional<std::string>& run_record, const RecordPlace& place,
                             int exit_code, const std::string& message,
                             const std::vector<LockedInput>& files = {});

}  // namespace gang
