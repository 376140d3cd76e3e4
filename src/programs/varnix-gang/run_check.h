#pragma once
// Before the reset prompt, before any port is opened and before any record
// is written: the run that every board would make, read as varnix reads it
// (its host options by their rows, VARNIX's own command line by VARNIX's own
// reader). A run that would do anything but program the boards ends the
// gang here, with the reason.

#include <string>
#include <vector>

#include "programs/varnix-gang/gang_options.h"

namespace gang {

// `board_args` are one board's varnix arguments (argv[0] first), as the gang
// starts it. false with the reason in `error`; else what the plan tells the
// gang is put into `options` (-w: no reset is asked for; -q, -m: no bells).
bool check_board_run(const std::vector<std::string>& board_args, GangOptions& options,
                     std::string& error);

}  // namespace gang
