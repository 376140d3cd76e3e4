#pragma once
// Which boards a gang programs: the ports that --port, --ports and --match
// name, each checked before any board is touched.

#include <optional>
#include <string>
#include <vector>

#include "platform/host/port_list.h"
#include "programs/varnix-gang/gang_options.h"

namespace gang {

struct BoardPort {
  std::string device;  // as varnix gets it with --port=
  std::string serial;  // the USB adapter's serial number, where the port list has it
  std::optional<std::string> sim_flash;  // sim:FILE: a simulated board
  // The socket's name: its LABEL= or --labels= entry, else its number (1 up).
  std::string label;
};

// The boards in the order named (a glob's matches sorted), or false with the
// reason: no board at all, a pattern or identity that names none, two boards
// on one device, a label given twice or labels that do not match the ports,
// or a port that cannot work.
bool select_board_ports(const GangOptions& options,
                        const std::vector<varnix::platform::SerialPortInfo>& port_list,
                        std::vector<BoardPort>& boards, std::string& error);

// The existing names that a shell pattern matches, sorted: device names on
// POSIX, the port list's COM names on Windows (COM* in any case).
std::vector<std::string> expand_port_glob(
    const std::string& pattern, const std::vector<varnix::platform::SerialPortInfo>& port_list);

// The name that every spelling of one host device shares (a by-id link and
// its ttyUSB; com7, COM7 and \\.\COM7).
std::string device_identity(const std::string& device);

// Why a host device cannot be a board's port (missing, no character device,
// busy, not allowed), or nothing when it can.
std::optional<std::string> port_problem(const std::string& device);

}  // namespace gang
