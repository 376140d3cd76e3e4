/*
 * Builds the one line of JSON that stands for a board's run in the gang's records file.
 * gang_record_line starts from the run's own record when that parses to a JSON object, and
 * otherwise has record_of make one from what the gang saw of the run. The files are then replaced
 * by the session's locked inputs, and the gang's own object is put in last. Nothing here writes to
 * a file: the caller gets a string.
 */
#include "programs/varnix-gang/gang_record.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "programs/common/record_stamps.h"

namespace gang {
namespace {

using Json = nlohmann::ordered_json;

// The layout that varnix's records have: a record of the gang's own keeps it.
constexpr int record_version = 3;

Json null_or(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// An exit code as the record's outcome names it; a run ended by a signal failed.
std::pair<const char*, int> outcome_of(const RunWithoutRecord& run) {
  // The signal is looked at first because exit_code is then 128 + N: a run ended by SIGKILL has
  // 137, which the switch would turn into host-error 2 instead of failure 1.
  if (run.signal) return {"failure", 1};
  switch (run.exit_code) {
    case 0:
      return {"success", 0};
    case 1:
      return {"failure", 1};
    default:
      return {"host-error", 2};  // refused, or could not be started at all
  }
}

Json record_of(const RunWithoutRecord& run) {
  const auto [outcome, exit_code] = outcome_of(run);
  const std::optional<std::string>& phase = run.last_phase;
  // ordered_json keeps its keys in the order they are first set, so the order of these assignments
  // is the order in the written line.
  Json record;
  record["record_version"] = record_version;
  record["version"] = run.version;
  record["started"] = run.started;
  record["operation"] = nullptr;  // not known: the run never said
  record["files"] = Json::array();
  record["crc32"] = nullptr;
  record["bytes"] = nullptr;
  record["phases"] = Json::array();
  record["port"] = nullptr;
  record["device"] = run.device;
  record["outcome"] = outcome;
  record["exit_code"] = exit_code;
  record["failed_phase"] = exit_code == 0 ? Json(nullptr) : null_or(phase);
  record["message"] = exit_code == 0 ? Json(nullptr) : Json(run.message);
  record["host_notes"] = Json::array();
  record["ended_by"] =
      run.signal ? Json{{"cause", "signal"}, {"signal", *run.signal}, {"phase", null_or(phase)}}
                 : Json(nullptr);
  record["verify_requested"] = run.verify_requested;
  record["verify"] = nullptr;
  record["console_errors"] = Json::array();
  record["stderr"] = run.stderr_lines;
  record["host"] = nullptr;
  record["station"] = nullptr;
  record["unit"] = run.unit ? Json(*run.unit) : Json(nullptr);
  record["usb"] = nullptr;
  // The same test as for failed_phase and message above, so a success has all three null; a
  // failure whose kind was not set is named as Host.
  record["failure"] =
      exit_code == 0
          ? Json(nullptr)
          : Json{{"kind", varnix::failure_kind_name(run.kind.value_or(varnix::FailureKind::Host))},
                 {"phase", null_or(phase)},
                 {"message", run.message}};
  record["session"] = run.session;
  record["id"] = varnix::random_uuid();
  record["ended"] = run.ended;
  record["seconds"] = run.seconds;
  record["argv"] = run.argv;
  for (const char* unknown : {"operator", "product", "work_order", "serial"})
    record[unknown] = nullptr;
  return record;
}

// What each run read is the copy; the record names the file it was made from.
Json locked_files(const std::vector<LockedInput>& files) {
  Json named = Json::array();
  for (const LockedInput& input : files) {
    named.push_back(Json{{"name", input.file.name},
                         {"size", input.file.size()},
                         {"path", input.file.path.string()},
                         {"sha256", input.file.sha256},
                         {"role", input.loader ? "loader" : "input"}});
  }
  return named;
}

}  // namespace

std::string gang_record_line(const std::optional<std::string>& run_record,
                             const RunWithoutRecord& run, const RecordPlace& place,
                             const std::vector<LockedInput>& files) {
  Json record;
  // Parsing with exceptions off gives a discarded value for bad text, such as a line cut short.
  // That is no object, and neither is the null left when there is no record, so both cases fall
  // through to record_of.
  if (run_record) record = Json::parse(*run_record, nullptr, false);
  if (!record.is_object()) record = record_of(run);
  // With no locked files given, the list that the record already has stays.
  if (!files.empty()) record["files"] = locked_files(files);
  Json gang{{"round", place.round}, {"index", place.index}, {"attempt", place.attempt},
            {"port", place.port},   {"label", place.label}, {"result", place.result}};
  if (place.result != "passed") gang["message"] = place.message;
  gang["session"] = place.session;
  gang["final"] = place.final;
  if (place.own) {
    gang["sockets"] = "own";
    gang["start"] = place.start;
    gang["previous"] = place.previous
                           ? Json{{"id", place.previous->id}, {"cycle", place.previous->cycle}}
                           : Json(nullptr);
  }
  record["gang"] = std::move(gang);
  // A byte that is no UTF-8 (a device name) is kept as U+FFFD, not refused.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace gang
