#pragma once
// The run's record for a production line (--report): what was run, on which
// port, how long each step took, and how it ended, as one JSON object. It
// is filled from what the run sequence tells its host as it goes, and from
// the run's own records once it is over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/time.h"
#include "varnix/app/run.h"

namespace varnix {

struct RunRecord {
  struct File {
    std::string name;
    std::optional<std::uintmax_t> size;  // none when it cannot be found
  };
  struct Phase {
    std::string name;
    platform::Nanos duration = 0;
  };

  std::string version;
  std::string started;                   // UTC, ISO 8601
  std::optional<std::string> operation;  // "write" or "read"; none before the run chose
  std::vector<File> files;
  std::optional<std::uint32_t> crc32;  // of the bytes to be programmed, in address order
  std::optional<std::uint32_t> bytes;  // written or read, once the operation succeeded
  std::vector<Phase> phases;
  std::optional<std::string> port;    // "COM2"
  std::optional<std::string> device;  // where it leads: a device path or "sim"
  std::string outcome;                // "success", "failure" or "host-error"
  int exit_code = 1;
  std::optional<std::string> failed_phase;
  std::optional<std::string> message;   // the failure as printed, on the console or on stderr
  std::vector<std::string> host_notes;  // what the host added on stderr about the failure
};

// One line of JSON, without a newline.
std::string run_record_json(const RunRecord& record);

// CRC-32 as in zlib and Ethernet (reflected 04C11DB7h), continuing from `crc`.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// The phases in the order the run goes through them, and the image's
// programmed bytes when the write begins.
class RunRecorder {
 public:
  using Clock = std::function<platform::Nanos()>;
  explicit RunRecorder(Clock clock);

  void phase_begins(RunPhase phase);
  void stage_failed(RunStage stage);
  // The run is over: the last phase ends now, and the clock (the machine's)
  // is not asked again.
  void stop();
  // The write's image, as it begins: the bytes it will send and their sum.
  void take_image(const std::uint8_t* image);
  // What the command line decided fills in what the run did.
  void finish(int exit_code, const std::optional<RunPlan>& plan);

  RunRecord& record() { return record_; }

 private:
  void end_phase();

  Clock clock_;
  RunRecord record_;
  std::optional<platform::Nanos> phase_start_;
};

std::string_view run_phase_name(RunPhase phase);

}  // namespace varnix
