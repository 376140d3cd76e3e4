#include "programs/varnix-gang/board_ports.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/host/output_file.h"

namespace gang {
namespace {

namespace fs = std::filesystem;
namespace pf = varnix::platform;

constexpr std::string_view sim_prefix = "sim:";

// The name that two spellings of one device share (a by-id link and its
// ttyUSB); for a simulated board, its FLASH file, by the file itself where
// it is there (two hard links are one board), else by its path.
std::string identity_of(const BoardPort& port) {
  if (!port.sim_flash) return device_identity(port.device);
  if (const auto file = pf::file_identity(*port.sim_flash))
    return "sim:" + std::to_string(file->device) + ":" + std::to_string(file->index);
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(*port.sim_flash, error), error);
  return "sim:" + (error ? *port.sim_flash : canonical.string());
}

const pf::SerialPortInfo* listed(const std::string& device,
                                 const std::vector<pf::SerialPortInfo>& port_list) {
  const std::string wanted = identity_of({device, {}, {}, {}});
  for (const pf::SerialPortInfo& info : port_list) {
    if (info.path == device || identity_of({info.path, {}, {}, {}}) == wanted) return &info;
  }
  return nullptr;
}

BoardPort board_for(const std::string& spec, const std::vector<pf::SerialPortInfo>& port_list) {
  if (spec.starts_with(sim_prefix)) return {"sim", {}, spec.substr(sim_prefix.size()), {}};
  const pf::SerialPortInfo* info = listed(spec, port_list);
  return {spec, info != nullptr ? info->serial_number : std::string{}, std::nullopt, {}};
}

bool add_matches(const GangOptions& options, const std::vector<pf::SerialPortInfo>& port_list,
                 std::vector<std::string>& specs, std::string& error) {
  for (const std::string& text : options.globs) {
    const std::vector<std::string> found = expand_port_glob(text, port_list);
    if (found.empty()) {
      error = "--ports=" + text + ": no port has a name that matches";
      return false;
    }
    specs.insert(specs.end(), found.begin(), found.end());
  }
  for (const std::string& text : options.matches) {
    // Dereferenced without a check: each text in options.matches must already be one that
    // parse_usb_match accepts.
    const UsbMatch match = *parse_usb_match(text);
    bool any = false;
    for (const pf::SerialPortInfo& info : port_list) {
      // An empty prefix fits every serial number, so one --match can add several boards.
      if (info.vid == match.vid && info.pid == match.pid &&
          info.serial_number.starts_with(match.serial_prefix)) {
        specs.push_back(info.path);
        any = true;
      }
    }
    if (!any) {
      error = "--match=" + text + ": no port in the port list has that USB identity";
      return false;
    }
  }
  return true;
}

// LABEL=DEVICE, or the device alone: a text before '=' that could not be
// a label (a path, sim:FILE) leaves the whole text the device's.
std::pair<std::string, std::string> split_label(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size()) return {{}, text};
  const std::string label = text.substr(0, equals);
  if (!is_socket_label(label)) return {{}, text};
  return {label, text.substr(equals + 1)};
}

// The --labels entries to the sockets without a label of their own, in
// order; then a number for any still without one. Each name once.
bool give_labels(const std::vector<std::string>& given, std::vector<std::string>& labels,
                 std::string& error) {
  const auto unlabelled = static_cast<std::size_t>(
      std::count_if(labels.begin(), labels.end(), [](const auto& label) { return label.empty(); }));
  if (!given.empty() && given.size() != unlabelled) {
    error = "--labels: " + std::to_string(given.size()) + " labels for " +
            std::to_string(unlabelled) + " ports without a label";
    return false;
  }
  auto next = given.begin();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) labels[i] = next != given.end() ? *next++ : std::to_string(i + 1);
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), labels[i]) !=
        labels.begin() + static_cast<std::ptrdiff_t>(i)) {
      error = "the label " + labels[i] + " names two sockets";
      return false;
    }
  }
  return true;
}

}  // namespace

bool select_board_ports(const GangOptions& options,
                        const std::vector<pf::SerialPortInfo>& port_list,
                        std::vector<BoardPort>& boards, std::string& error) {
  std::vector<std::string> specs;
  std::vector<std::string> labels;
  for (const std::string& text : options.ports) {
    const auto [label, device] = split_label(text);
    labels.push_back(label);
    specs.push_back(device);
  }
  if (!add_matches(options, port_list, specs, error)) return false;
  if (specs.empty()) {
    error = "no boards: name their ports with --port, --ports or --match";
    return false;
  }
  labels.resize(specs.size());
  if (!give_labels(options.labels, labels, error)) return false;
  boards.clear();
  std::vector<std::string> identities;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const std::string& spec = specs[i];
    BoardPort board = board_for(spec, port_list);
    board.label = labels[i];
    if (board.sim_flash && board.sim_flash->empty()) {
      error = "--port=" + spec + ": a simulated board needs its FLASH file (sim:FILE)";
      return false;
    }
    const std::string identity = identity_of(board);
    const auto same = std::find(identities.begin(), identities.end(), identity);
    if (same != identities.end()) {
      const BoardPort& first = boards[static_cast<std::size_t>(same - identities.begin())];
      error = "two boards on one device: " + spec + " and " +
              (first.sim_flash ? "sim:" + *first.sim_flash : first.device);
      return false;
    }
    if (!board.sim_flash) {
      if (const auto problem = port_problem(board.device)) {
        error = *problem;
        return false;
      }
    }
    identities.push_back(identity);
    boards.push_back(std::move(board));
  }
  return true;
}

}  // namespace gang
