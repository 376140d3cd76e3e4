#include "programs/varnix/run_report.h"

#include <algorithm>
#include <utility>

#include "platform/console/console.h"
#include "platform/host/host_name.h"
#include "platform/host/port_list.h"
#include "programs/varnix/record_json.h"
#include "programs/varnix/run_endings.h"
#include "programs/varnix/usb_identity.h"

namespace varnix {
namespace {

// The files as the record names them.
std::vector<RunRecord::File> record_files(const std::vector<RunFile>& files) {
  std::vector<RunRecord::File> named;
  for (const RunFile& file : files) {
    const platform::LockedFile& locked = file.locked;
    named.push_back({locked.name, locked.size(), locked.path.string(), locked.sha256,
                     file.loader ? "loader" : "input"});
  }
  return named;
}

}  // namespace

RunReport::RunReport(const HostOptions& options, const RunCourse& course, const RunFailure& failure,
                     StderrLog& log, HostOutputs& outputs, ReportStamp stamp)
    : options_(options),
      course_(course),
      failure_(failure),
      log_(log),
      outputs_(outputs),
      stamp_(std::move(stamp)) {}

void RunReport::follow(platform::Machine& machine, const HostPorts& ports) {
  machine_ = &machine;
  ports_ = &ports;
  if (options_.report_file) recorder_.emplace([&machine] { return machine.now(); });
}

// The machine's clock ends with the run.
void RunReport::stop() {
  if (recorder_) recorder_->stop();
  machine_ = nullptr;
  ports_ = nullptr;
}

void RunReport::phase_begins(RunPhase phase) {
  const std::optional<Phase> named = phase_of(phase);
  if (recorder_ && named) recorder_->phase_begins(*named);
}

void RunReport::step(platform::ProgressStep step, std::int64_t, std::int64_t) {
  if (recorder_) recorder_->phase_begins(phase_of(step));
}

void RunReport::write_begins(const std::uint8_t* image) {
  if (recorder_) recorder_->take_image(image);
}

void RunReport::stage_failed(RunStage stage) {
  if (recorder_) recorder_->stage_failed(stage);
}

void RunReport::run_over(const RunOutcome& result) {
  verify_ = result.verify;
  bytes_ = result.bytes;
  const int index = course_.port_index();
  if (ports_ != nullptr && index >= 0 && index < host_port_count) {
    port_ = "COM" + std::to_string(index + 1);
    const PortSpec& spec = ports_->port_spec(index);
    switch (spec.mapping) {
      case PortMapping::Sim:
        device_ = "sim";
        break;
      case PortMapping::Device:
      case PortMapping::Legacy:
        device_ = spec.device;
        break;
      case PortMapping::None:
        break;
    }
  }
  if (machine_ != nullptr) console_lines_ = machine_->console().printed_lines();
  stop();
}

// The plan as the record tells it: the serial number's file is no file of
// the user's.
std::optional<RunPlan> RunReport::record_plan() const {
  std::optional<RunPlan> plan = course_.plan();
  if (plan && serial_input_) std::erase(plan->inputs, *serial_input_);
  return plan;
}

bool RunReport::write(int exit_code) {
  if (!options_.report_file) return true;
  if (const std::string refused = record_conflict(options_, course_.plan()); !refused.empty()) {
    if (failure_.message != refused) log_.say(refused);
    return false;
  }
  if (!recorder_) recorder_.emplace([] { return platform::Nanos{0}; });
  recorder_->finish(exit_code, record_plan(), record_files(files_), bytes_);
  RunRecord& record = recorder_->record();
  record.version = stamp_.version;
  record.port = port_;
  record.device = device_;
  // A compare writes nothing: it is no write in the record.
  if (options_.choices.memory.compare && record.operation == "write") record.operation = "compare";
  if (exit_code != 0) {
    record.message = failure_.message;
    record.failure_kind = failure_.kind.value_or(FailureKind::Host);
  }
  record.host_notes = failure_.notes;
  record.argv = stamp_.argv;
  fill(record);
  std::string error;
  if (outputs_.write_record(options_, run_record_json(record), error)) return true;
  log_.say(error);
  return false;
}

// The record's fields that come from the host's side and the run's outcome.
void RunReport::fill(RunRecord& record) const {
  record.host = platform::host_name();
  record.station = options_.station;
  record.unit = options_.unit;
  record.operator_name = options_.operator_name;
  record.product = options_.product;
  record.work_order = options_.work_order;
  record.serial = serial_;
  if (device_ && *device_ != "sim")
    record.usb = usb_identity(*device_, platform::list_serial_ports());
  record.verify_requested = options_.choices.verify;
  record.verify = verify_;
  record.console_errors = console_error_lines(console_lines_);
  record.stderr_lines = log_.lines();
  record.ended_by = failure_.ended_by;
  if (failure_.phase && record.exit_code != 0) record.failed_phase = failure_.phase;
}

}  // namespace varnix
