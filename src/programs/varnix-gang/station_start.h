#pragma once
// What a gang settles once before its first round: the command line that a
// station profile makes (its sockets each found on this host), and the
// operator's name where the profile asks for it.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/port_list.h"
#include "programs/common/station_profile.h"
#include "programs/varnix-gang/operator.h"

namespace gang {

// The gang's arguments (argv[0] first) with the profile's in front of those
// given; the profile's hashes in `hashes`. false with the reason: a profile
// that cannot be read or checked, an argument that locked mode refuses, a
// socket whose pattern or USB identity names no port or more than one.
bool profile_command_line(const std::vector<std::string>& given,
                          const std::vector<varnix::platform::SerialPortInfo>& port_list,
                          std::vector<std::string>& arguments,
                          std::vector<varnix::ProfileHash>& hashes, std::string& error);

// The profile's sockets as --port=LABEL=DEVICE.
bool socket_arguments(const std::vector<varnix::ProfileSocket>& sockets,
                      const std::vector<varnix::platform::SerialPortInfo>& port_list,
                      std::vector<std::string>& arguments, std::string& error);

// The operator's name, typed once and confirmed with Enter; none when the
// input ended, ESC was pressed, a stop came or nothing was typed.
std::optional<std::string> ask_operator(const OperatorKeys& keys, const StopSignals& signals,
                                        std::ostream& out);

}  // namespace gang
