#pragma once
// The station page's row: a 16 KiB write through varnix-gang with ten
// browsers following /events, held against the same write with no page at
// all, measured side by side. The page must never hold up programming.

#include <filesystem>
#include <vector>

#include "bench/report.h"
#include "bench/scenarios.h"

namespace varnix::bench {

constexpr const char* page_scenario = "gang --serve: 16 KiB write, 10 clients on /events";

std::vector<Row> page_rows(const Plan& plan, const std::filesystem::path& sector_hex);

}  // namespace varnix::bench
