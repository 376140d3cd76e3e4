#pragma once
// The run's record for a production line (--report): what was run, on which
// port, how long each step took, and how it ended, as one JSON object. It
// is filled from what the run sequence tells its host as it goes, and from
// the run's own records once it is over.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/progress_step.h"
#include "platform/types/time.h"
#include "programs/common/vocabulary.h"
#include "varnix/app/run.h"

namespace varnix {

struct RunRecord {
  struct File {
    std::string name;                    // as given
    std::optional<std::uintmax_t> size;  // none when it cannot be found
    // Where the name led and the SHA-256 of the bytes read there; none when
    // the file could not be read.
    std::optional<std::string> path = {};
    std::optional<std::string> sha256 = {};
    std::string role = "input";  // "input", or "loader" for the secondary loader
  };
  struct Phase {
    std::string name;
    platform::Nanos duration = 0;
  };

  std::string version;
  std::string started;                   // ISO 8601 with milliseconds and the UTC offset
  std::optional<std::string> operation;  // "write", "read" or "compare"; none before the run chose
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

  // Where and on what the run was made.
  std::optional<std::string> host;
  std::optional<std::string> station;  // --station
  std::optional<std::string> unit;     // --unit
  std::optional<std::string> serial;   // the serial number written into the image (--serial)
  struct Usb {
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::string serial_number;
    std::string manufacturer;
    std::string product;
    std::string description;
  };
  std::optional<Usb> usb;  // the adapter behind the device, where the port list knows it
  // The check after the write.
  bool verify_requested = false;
  std::optional<VerifyResult> verify;  // none when it did not run
  // Everything the run said about what went wrong, in order.
  std::vector<std::string> console_errors;  // the console's error lines
  std::vector<std::string> stderr_lines;    // every "varnix: " line, without that prefix
  struct Ending {
    std::string cause;                 // "signal" or "broken-pipe"
    std::string signal;                // "SIGTERM"; "SIGPIPE" for a broken pipe
    std::optional<std::string> phase;  // the phase under way; none before the first
  };
  std::optional<Ending> ended_by;
  // Why a run that did not succeed failed.
  std::optional<FailureKind> failure_kind;
  // What tells this record from every other one: its run (a varnix run, or
  // a gang start around it) and itself, as random UUIDs.
  std::string session;
  std::string id;
  std::string ended;              // as `started`
  double seconds = 0;             // from start to end, by the host's clock
  std::vector<std::string> argv;  // the arguments as given, without the program's name
  // Who made it and for what, where the station knows it.
  std::optional<std::string> operator_name;
  std::optional<std::string> product;
  std::optional<std::string> work_order;
};

// The layout of the record; it goes up when a field changes its meaning or goes.
constexpr int run_record_version = 3;

// The phases in the order the run goes through them, and the image's
// programmed bytes when the write begins.
class RunRecorder {
 public:
  using Clock = std::function<platform::Nanos()>;
  explicit RunRecorder(Clock clock);

  // A phase of the run as it begins, from the run's own phases and from its
  // steps; the phase under way goes on when the same one begins again.
  void phase_begins(Phase phase);
  void stage_failed(RunStage stage);
  // The run is over: the last phase ends now, and the clock (the machine's)
  // is not asked again.
  void stop();
  // The write's image, as it begins: the bytes it will send and their sum.
  void take_image(const std::uint8_t* image);
  // What the command line decided fills in what the run did.
  // The files, each as it was read (`read`, by name and role), or else by
  // its name and size alone; `bytes` read or written, as the run told them.
  void finish(int exit_code, const std::optional<RunPlan>& plan,
              const std::vector<RunRecord::File>& read = {},
              std::optional<std::uint32_t> bytes = std::nullopt);

  RunRecord& record() { return record_; }
  // The phase under way, or none before the first.
  std::optional<std::string> current_phase() const;

 private:
  void end_phase();

  Clock clock_;
  RunRecord record_;
  std::optional<platform::Nanos> phase_start_;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

}  // namespace varnix
