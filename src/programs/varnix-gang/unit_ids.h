#pragma once
// The unit ids of the boards in a gang's sockets: given per socket
// (--unit=LABEL=ID) or scanned at each round's start, and refused for a
// socket when the unit was programmed already, in this session or in the
// records file, or stands in another socket of the same set.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "programs/varnix-gang/board_ports.h"

namespace gang {

using SocketUnits = std::vector<std::optional<std::string>>;  // one per board, in order

// The ids that --unit gives, one per socket in the boards' order. false with
// the reason when a label names no socket or one socket is given twice.
bool units_by_socket(const std::vector<std::pair<std::string, std::string>>& given,
                     const std::vector<BoardPort>& boards, SocketUnits& units, std::string& error);

class ProgrammedUnits {
 public:
  // Every unit of a record in `file` whose write succeeded (a missing file
  // holds none; a line that is no record is passed over).
  void read_records(const std::filesystem::path& file);
  void add(const std::string& unit) { units_.insert(unit); }
  bool has(const std::string& unit) const { return units_.contains(unit); }

 private:
  std::set<std::string> units_;
};

// For each socket, why its unit is refused ("плата U7 уже запрограммирована",
// "плата U7 уже в гнезде A1"), or "" when it may be programmed.
std::vector<std::string> unit_refusals(const SocketUnits& units,
                                       const std::vector<std::string>& labels,
                                       const ProgrammedUnits& programmed);

}  // namespace gang
