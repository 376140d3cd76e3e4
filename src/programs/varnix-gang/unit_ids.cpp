/*
 * Keeps a unit from being programmed twice. units_by_socket places the given ids in the boards'
 * order, read_records collects the units already written, and unit_refusals checks the first
 * against the second, giving one text per socket.
 */
#include "programs/varnix-gang/unit_ids.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace gang {

bool units_by_socket(const std::vector<std::pair<std::string, std::string>>& given,
                     const std::vector<BoardPort>& boards, SocketUnits& units, std::string& error) {
  // Starts every socket without an id, which also clears what `units` held before; the check for a
  // socket given twice depends on it.
  units.assign(boards.size(), std::nullopt);
  for (const auto& [label, id] : given) {
    std::size_t at = 0;
    while (at < boards.size() && boards[at].label != label) ++at;
    if (at == boards.size()) {
      error = "--unit=" + label + "=" + id + ": no socket is labelled " + label;
      return false;
    }
    if (units[at]) {
      error = "--unit: the socket " + label + " is given twice";
      return false;
    }
    units[at] = id;
  }
  return true;
}

void ProgrammedUnits::read_records(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a broken line parses to a discarded value, which is no object and is
    // skipped below.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    const auto unit = record.find("unit");
    if (unit == record.end() || !unit->is_string()) continue;
    if (record.value("outcome", "") == "success" && record.value("operation", "") == "write")
      units_.insert(unit->get<std::string>());
  }
}

std::vector<std::string> unit_refusals(const SocketUnits& units,
                                       const std::vector<std::string>& labels,
                                       const ProgrammedUnits& programmed) {
  std::vector<std::string> refusals(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (!units[i]) continue;
    if (programmed.has(*units[i])) {
      refusals[i] = "плата " + *units[i] + " уже запрограммирована";
      continue;
    }
    // Only earlier sockets are searched, so the first holder keeps its unit: with U7 in both A1
    // and A2, A2 alone is refused, naming A1. `labels` must be in the same order as `units`.
    for (std::size_t before = 0; before < i; ++before) {
      if (units[before] != units[i]) continue;
      refusals[i] = "плата " + *units[i] + " уже в гнезде " + labels[before];
      break;
    }
  }
  return refusals;
}

}  // namespace gang
