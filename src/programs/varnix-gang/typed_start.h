#pragma once
// A socket's start as the operator types it: its label or its number, then
// Enter. A barcode scanner types a unit id and then the socket's label, on
// one line (a space or a tab between them) or on two; either way the id
// goes with that socket's board.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gang {

// One line typed, turned into a start.
struct TypedStart {
  std::optional<std::size_t> socket;  // which socket starts (0-based); none: no socket named
  std::optional<std::string> unit;    // the board's unit id, when one came with it
};

// What `line` (without its Enter) asks of the sockets named `labels`: a
// label, a number from 1 up, or a unit id and then either. A line that names
// no socket is a unit id held in `held` for the next start; a start takes
// the held id when its own line has none.
TypedStart typed_start(const std::string& line, const std::vector<std::string>& labels,
                       std::optional<std::string>& held);

}  // namespace gang
