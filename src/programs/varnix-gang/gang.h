#pragma once
// A gang's rounds: one varnix per board at once, the operator's one key for
// every board's reset, the live table, retries of the failed boards, the
// next set of boards (--repeat), and the stop signals forwarded to every run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "programs/common/serial_state.h"
#include "programs/common/vocabulary.h"
#include "programs/varnix-gang/board_ports.h"
#include "programs/varnix-gang/board_table.h"
#include "programs/varnix-gang/gang_options.h"
#include "programs/varnix-gang/locked_image.h"
#include "programs/varnix-gang/operator.h"
#include "programs/varnix-gang/record_publisher.h"
#include "programs/varnix-gang/start_switch.h"
#include "programs/varnix-gang/station_feed.h"
#include "programs/varnix-gang/unit_ids.h"

namespace gang {

struct GangSetup {
  GangOptions options;
  std::vector<BoardPort> boards;
  std::string varnix;   // the program each board's run starts
  std::string version;  // the gang's version line, for a record of its own
  // Where each run writes its record before the gang appends it, and
  // where the locked image's copies are.
  std::filesystem::path scratch;
  // What every run programs: the files read once at the start.
  LockedImage image;
  // The station that the records and the state are published for, and
  // where they go (none: not published).
  std::string station;
  RecordPublisher* publisher = nullptr;
  // The units that --unit gives, socket by socket.
  SocketUnits units;
  // Where the runs take their serial numbers from (--serial-state), when they do.
  std::optional<varnix::SerialStore> serial;
  std::string session;  // this start's, in every record it appends
  // The station page's feed (--serve), which every drawing of the table
  // also goes to; none without a page.
  StationFeed* feed = nullptr;
  // Sockets of their own: each socket's switch, none for a socket that
  // starts on a key.
  std::vector<std::unique_ptr<StartSwitch>> switches;
};

// Each socket's switch for --sockets=own, opened before any board is
// touched; false with the reason (a device that cannot report its lines).
bool open_start_switches(GangSetup& setup, std::string& error);

// The station that the boards' runs name (their --station), or the host's name.
std::string gang_station(const GangOptions& options);

// Runs every round; the gang's exit code.
int run_gang(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
             const StopSignals& signals);

// The arguments of one board's varnix (argv[0] first); `unit` is the id of
// the board in its socket, when one is known.
std::vector<std::string> board_arguments(const GangSetup& setup, const BoardPort& port,
                                         const std::filesystem::path& record_file,
                                         const std::optional<std::string>& unit = std::nullopt);

}  // namespace gang
