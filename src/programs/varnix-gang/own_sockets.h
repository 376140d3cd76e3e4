#pragma once
// Sockets of their own (--sockets=own): each socket loops on its own,
// waiting for its start (a key, or its switch), programming its board and
// its retries at once, showing the verdict until the board is taken out;
// q or ESC ends the session once the running sockets are done.

#include "programs/varnix-gang/board_runs.h"
#include "programs/varnix-gang/board_table.h"
#include "programs/varnix-gang/gang.h"
#include "programs/varnix-gang/operator.h"

namespace gang {

// The session's loop over `runs`; the gang's exit code.
int run_sockets_of_their_own(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
                             GangTotals& totals, BoardRuns& runs);

}  // namespace gang
