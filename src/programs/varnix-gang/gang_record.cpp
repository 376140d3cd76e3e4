#include "programs/varnix-gang/gang_record.h"

#include <nlohmann/json.hpp>

namespace gang {

namespace {

using Json = nlohmann::ordered_json;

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

std::string gang_record_line(const std::optional<std::string>& run_record, const RecordPlace& place,
                             int exit_code, const std::string& message,
                             const std::vector<LockedInput>& files) {
  Json record;
  if (run_record) record = Json::parse(*run_record, nullptr, false);
  if (!record.is_object()) {
    record = Json::object();
    record["outcome"] = "failed";
    record["exit_code"] = exit_code;
    record["message"] = message;
  }
  if (!files.empty()) record["files"] = locked_files(files);
  record["gang"] = Json{{"round", place.round},
                        {"index", place.index},
                        {"attempt", place.attempt},
                        {"port", place.port},
                        {"label", place.label}};
  // A byte that is no UTF-8 (a device name) is kept as U+FFFD, not refused.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace gang
