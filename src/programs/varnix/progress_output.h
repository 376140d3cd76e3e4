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

#include "platform/host/native_file.h"
#include "platform/types/progress_step.h"
#include "platform/types/time.h"
#include "programs/common/progress_target.h"
#include "programs/common/vocabulary.h"
#include "varnix/app/run.h"

namespace varnix {

// The lines of one run. A write that fails is said once on stderr; the run
// goes on without its progress.
class ProgressOutput {
 public:
  explicit ProgressOutput(ProgressTarget target) : target_(std::move(target)) {}
  ~ProgressOutput();
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;

  // A run phase as it begins; the phases inside Bootstrap and Operation come
  // as steps (the link's and the closing's come as they are).
  void phase(RunPhase phase, platform::Nanos now);
  void step(platform::ProgressStep step, std::int64_t done, std::int64_t total,
            platform::Nanos now);
  // The machine's clock stops at `now`: the time of the last line.
  void stop(platform::Nanos now) { end_time_ = now; }
  // The run is over with `exit_code`; `message` is its failure as printed
  // and `kind` what sort of failure it was.
  void end(int exit_code, const std::optional<std::string>& message,
           std::optional<FailureKind> kind = std::nullopt);
  // Whether a line has gone out (a refused run writes no file).
  bool started() const { return file_ != platform::native_file::none; }

 private:
  void line(std::string_view phase, std::int64_t done, std::int64_t total, platform::Nanos now);
  void put(const std::string& text);
  bool open();

  ProgressTarget target_;
  platform::native_file::File file_ = platform::native_file::none;
  bool failed_ = false;
  platform::Nanos end_time_ = 0;
};

// The host's File for a descriptor that the process was started with.
platform::native_file::File progress_descriptor_file(int descriptor);

}  // namespace varnix
