#pragma once
// The serial numbers that a gang's boards take: each board's varnix takes
// its own from the state file that --serial-state names (the gang passes
// --serial and the rest on), and the gang makes sure before each round that
// the numbers left cover the whole set.

#include <cstddef>
#include <optional>
#include <string>

#include "programs/common/serial_state.h"
#include "programs/varnix-gang/gang_options.h"

namespace gang {

// The store that the runs take their numbers from, when the arguments for
// varnix give --serial. false with the reason for a bad one (before any
// board is touched).
bool gang_serial_store(const GangOptions& options, std::optional<varnix::SerialStore>& store,
                       std::string& error);

// "" when `boards` numbers are left; otherwise why the set cannot start
// ("серийные номера исчерпаны: ...").
std::string serial_shortage(const varnix::SerialStore& store, std::size_t boards,
                            std::string& host_error);

}  // namespace gang
