#pragma once
// varnix-gang at the scale of a full station: 32 boards on pseudo-terminals
// written at once with a 16 KiB image, the gang and its runs on two
// processors; each board's write time held against one board's alone on the
// same processors, measured side by side, and the gang's own processor time.

#include <filesystem>
#include <vector>

#include "bench/report.h"
#include "bench/scenarios.h"

namespace varnix::bench {

constexpr const char* gang_scale_scenario = "gang: 32 boards at once, 16 KiB, on 2 CPUs";

std::vector<Row> gang_scale_rows(const Plan& plan, const std::filesystem::path& sector_hex);

}  // namespace varnix::bench
