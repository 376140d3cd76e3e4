#include "programs/varnix-gang/gang_record.h"

#include <nlohmann/json.hpp>

#include "programs/common/record_stamps.h"
#include "varnix_version.h"

namespace gang {

namespace {

using Json = nlohmann::ordered_json;

// The gang's own record of a run that left none, in the fields of a run's
// record that the gang can know.
Json gang_own_record(const RunEnd& end) {
  Json failure = nullptr;
  if (end.exit_code != varnix::exit_success)
    failure =
        Json{{"kind", varnix::failure_kind_name(end.kind.value_or(varnix::FailureKind::Host))},
             {"phase", nullptr},
             {"message", end.message}};
  return Json{{"record_version", 3},
              {"version", varnix_build::version_text},
              {"started", end.started},
              {"outcome", end.exit_code == varnix::exit_success   ? "success"
                          : end.exit_code == varnix::exit_refused ? "host-error"
                                                                  : "failure"},
              {"exit_code", end.exit_code},
              {"message", end.message},
              {"failure", failure},
              {"session", nullptr},
              {"id", varnix::random_uuid()},
              {"ended", end.ended},
              {"seconds", end.seconds}};
}

}  // namespace

std::string gang_record_line(const std::optional<std::string>& run_record, const RecordPlace& place,
                             const RunEnd& end) {
  Json record;
  if (run_record) record = Json::parse(*run_record, nullptr, false);
  if (!record.is_object()) {
    record = gang_own_record(end);
    record["session"] = place.session;
  }
  record["gang"] = Json{{"round", place.round}, {"index", place.index}, {"attempt", place.attempt},
                        {"port", place.port},   {"label", place.label}, {"session", place.session},
                        {"final", place.final}};
  // A byte that is no UTF-8 (a device name) is kept as U+FFFD, not refused.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace gang
