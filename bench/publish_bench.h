#pragma once
// The publishing row: four boards programmed by varnix-gang with --publish
// while the broker is down, held against the same round without publishing,
// measured side by side; then the broker started again, and every record of
// those rounds counted as it arrives, the spool left empty.

#include <filesystem>
#include <vector>

#include "bench/report.h"
#include "bench/scenarios.h"

namespace varnix::bench {

constexpr const char* publish_scenario = "gang --publish, broker down: 4 boards, 16 KiB";

std::vector<Row> publish_rows(const Plan& plan, const std::filesystem::path& sector_hex);

}  // namespace varnix::bench
