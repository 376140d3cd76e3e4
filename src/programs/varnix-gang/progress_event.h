#pragma once
// The lines of varnix --progress, read back: one step of a run, or its end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "programs/common/vocabulary.h"

namespace gang {

struct ProgressEvent {
  std::string phase;  // link, load, reset, probe, upload, erase, write, verify, done, end
  std::int64_t done = 0;
  std::int64_t total = 0;
  double time = 0;                          // seconds since the run started
  std::optional<int> exit_code;             // the end line's
  std::optional<std::string> message;       // the end line's failure, as printed
  std::optional<varnix::FailureKind> kind;  // the end line's kind of failure
};

// nullopt for a line that is no progress line.
std::optional<ProgressEvent> parse_progress_line(std::string_view line);

// Cuts whole lines off the front of `buffer` as they come in pieces.
class LineSplitter {
 public:
  void add(std::string_view bytes) { buffer_ += bytes; }
  std::optional<std::string> next();
  // What is left without its newline (the end of a stream).
  std::string rest() { return std::exchange(buffer_, {}); }

 private:
  std::string buffer_;
};

}  // namespace gang
