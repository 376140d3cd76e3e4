#pragma once
// The host's own options: what a DOS PC gave by its hardware (which device is
// COM1..COM4), the simulated board, the clock, the wire trace. They begin with
// "--" and are taken off the argument list before VARNIX's command line is
// read; every other argument is handed on unchanged and in order.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "platform/machine/machine.h"

namespace varnix {

constexpr int host_port_count = 4;

enum class PortMapping {
  Legacy,  // no --comN option at all: the host's /dev/ttyS<N-1>, where it exists
  None,    // not attached: the BIOS table holds 0 for it
  Device,  // a host serial device path
  Sim,     // the simulated board
};

struct PortSpec {
  PortMapping mapping = PortMapping::Legacy;
  std::string device;  // for Device (and Legacy once resolved)
};

enum class HostAction { Run, Help, ListPorts };

struct HostOptions {
  HostAction action = HostAction::Run;
  std::array<PortSpec, host_port_count> ports;
  std::optional<std::filesystem::path> sim_flash;
  board::BoardConfig sim;
  platform::ClockKind clock = platform::ClockKind::Real;
  std::optional<std::filesystem::path> trace_file;
  std::optional<std::filesystem::path> speaker_log;
  // argv[0] and every argument that is not a host option, in order.
  std::vector<std::string> varnix_args;

  bool has_sim_port() const;
};

// Takes the host options off argv. false with a one-line reason in `error`
// when a host option has a bad value; nothing has been opened then.
bool parse_host_options(int argc, const char* const* argv, HostOptions& options,
                        std::string& error);

// Where COMn goes when no --comN option was given: /dev/ttyS0..3.
std::string legacy_device(int index);

// The English text of --help.
std::string host_help_text();

}  // namespace varnix
