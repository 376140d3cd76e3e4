#pragma once
// The gang's own output, its records file, checked by the rule that every
// output of a run keeps, before any board is touched: refused when the rule
// refuses its name, when it is a file that the runs read (an input file, the
// loader, a simulated board's FLASH) or a board's port, and when it is a
// FIFO or a device that cannot be opened now.

#include <string>
#include <vector>

#include "programs/varnix-gang/board_ports.h"
#include "programs/varnix-gang/gang_options.h"

namespace gang {

// "" when the records file may be written (or none was asked for);
// otherwise one line that says why not.
std::string report_refusal(const GangOptions& options, const std::vector<BoardPort>& boards);

// Takes what the gang's environment asks of the gang itself
// (VARNIX_REPORT=+FILE as --report=+FILE, unless --report was given); false
// with the reason. The variables that would give every run one file or one
// port are then withheld from the runs.
bool take_environment(GangOptions& options, std::string& error);

}  // namespace gang
