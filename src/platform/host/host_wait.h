#pragma once
// The real clock's sleep: until one of the host's event sources turns ready
// or the time is up, one half per host system.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/types/time.h"
#include "platform/types/wait_handle.h"

namespace varnix::platform {

// How near its end a wait that no source ends wakes. Exact: as near as the
// host can tell time, for the machine's pauses, which a late wake-up would
// stretch. Coarse: when the host's timer says, for a program's loop over its
// children and its operator, where a late wake-up costs nothing and a
// processor spun for an exact one would.
enum class WaitEnd { Exact, Coarse };

// Sleeps at most `span`, waking early when one of `sources` has input (or has
// ended: a reader then finds out why). Says for each source whether it was
// found ready; none is when the time ran out or a signal broke the sleep.
std::vector<bool> wait_for_input(std::span<const WaitHandle> sources, Nanos span,
                                 WaitEnd end = WaitEnd::Exact);

// The host's free memory in bytes, for a machine without a limit of its own.
std::int64_t host_free_memory();

}  // namespace varnix::platform
