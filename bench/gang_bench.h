#pragma once
// varnix-gang's row: eight boards on pseudo-terminals programmed at once with
// a 16 KiB image, the gang pinned to two processors, its round's wall time
// held against one board's run alone, measured side by side; and the gang's
// own processor time, apart from its runs'.

#include <filesystem>
#include <vector>

#include "bench/images.h"
#include "bench/report.h"
#include "bench/scenarios.h"

namespace varnix::bench {

constexpr const char* gang_scenario = "gang: 8 boards at once, 16 KiB, on 2 CPUs";

std::vector<Row> gang_rows(const Plan& plan, const std::filesystem::path& sector_hex);

}  // namespace varnix::bench
