#include "programs/varnix-gang/gang_record.h"

#include <nlohmann/json.hpp>

namespace gang {

std::string gang_record_line(const std::optional<std::string>& run_record, const RecordPlace& place,
                             int exit_code, const std::string& message) {
  using Json = nlohmann::ordered_json;
  Json record;
  if (run_record) record = Json::parse(*run_record, nullptr, false);
  if (!record.is_object()) {
    record = Json::object();
    record["outcome"] = "failed";
    record["exit_code"] = exit_code;
    record["message"] = message;
  }
  record["gang"] = Json{{"round", place.round},
                        {"index", place.index},
                        {"attempt", place.attempt},
                        {"port", place.port},
                        {"label", place.label}};
  // A byte that is no UTF-8 (a device name) is kept as U+FFFD, not refused.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace gang
