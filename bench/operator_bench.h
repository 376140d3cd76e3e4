#pragma once
// A station with an operator: eight simulated sockets fed by a modelled
// operator who swaps one board at a time in a fixed time, one board in
// eight failing once into a retry; boards per hour with sets (the operator
// swaps the whole set, then presses the key) and with sockets of their own
// (whichever socket has a verdict is swapped, and its lid starts it),
// measured side by side.

#include <filesystem>
#include <vector>

#include "bench/report.h"
#include "bench/scenarios.h"

namespace varnix::bench {

constexpr const char* operator_scenario = "gang: 8 sockets and an operator, own over set";

std::vector<Row> operator_rows(const Plan& plan);

}  // namespace varnix::bench
