#pragma once
// --progress=FILE|fd:N: one JSON line per step of the run as it begins and per
// mark of its progress bar, for a program that drives VARNIX (a table of many
// boards), and a last line with the exit code and the failure as printed:
//
//   {"phase":"write","done":4096,"total":16384,"time":2.315}
//   {"phase":"end","exit":1,"time":3.020,"message":"Неудачная запись!","kind":"write-refused"}
//
// The phases are those of the record (programs/common/vocabulary.h), and
// "end". Times are the run's own, in seconds since the machine started. Each line
// goes out in one write, as it happens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/output_file.h"
#include "platform/types/progress_step.h"
#include "platform/types/time.h"
#include "programs/common/progress_target.h"
#include "programs/common/vocabulary.h"
#include "varnix/app/run.h"

namespace varnix {

// The lines of one run, written by the output rule: a file is made beside
// its name and takes the name as it opens, so that its reader can follow it
// as it grows; a FIFO, a device or a descriptor is written where it is. A
// write that fails is said once on stderr; the run goes on without its
// progress, and fails at its end (finish).
class ProgressOutput {
 public:
  // `name` is where the lines go, as the output rule names it.
  ProgressOutput(ProgressTarget target, platform::OutputName name);
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;

  // Opens the output before the run, once the check of the outputs passed;
  // false with the reason in `error`.
  bool open(std::string& error);

  // A run phase as it begins; the phases inside Bootstrap and Operation come
  // as steps (the link's and the closing's come as they are).
  void phase(RunPhase phase, platform::Nanos now);
  void step(platform::ProgressStep step, std::int64_t done, std::int64_t total,
            platform::Nanos now);
  // The machine's clock stops at `now`: the time of the last line.
  void stop(platform::Nanos now) { end_time_ = now; }
  // The run is over with `exit_code`; `message` is its failure as printed
  // and `kind` what sort of failure it was. false when the line, or any
  // before it, could not be written.
  bool end(int exit_code, const std::optional<std::string>& message,
           std::optional<FailureKind> kind = std::nullopt);
  // A line could not be written (said on stderr).
  bool failed() const { return failed_; }
  // Whether the output was opened (a refused run writes no file).
  bool started() const { return writer_.is_open(); }

 private:
  void line(std::string_view phase, std::int64_t done, std::int64_t total, platform::Nanos now);
  void put(const std::string& text);

  std::string name_;  // as --progress gave it
  platform::OutputWriter writer_;
  bool failed_ = false;
  platform::Nanos end_time_ = 0;
};

}  // namespace varnix
