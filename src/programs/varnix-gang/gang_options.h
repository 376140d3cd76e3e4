#pragma once
// The command line of varnix-gang: its own options, and everything else,
// which goes to every board's varnix unchanged and in order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types/modem_status.h"
#include "programs/common/vocabulary.h"
#include "programs/varnix-gang/locked_image.h"
#include "programs/varnix-gang/publish_target.h"

namespace gang {

enum class GangAction { Run, Help, Version };

// --sockets: a set of boards at a time, or each socket on its own.
enum class SocketMode { Set, Own };

// --start-line=[LABEL=]LINE: the switch that a socket starts on (every
// socket's without LABEL); none: the socket starts on a key.
struct SocketStartLine {
  std::string label;  // "": every socket
  std::optional<varnix::platform::StartLine> line;
};

// --color: auto colours the table on a terminal unless NO_COLOR is set.
enum class ColorChoice { Auto, Always, Never };

struct GangOptions {
  GangAction action = GangAction::Run;
  std::vector<std::string> ports;    // --port=[LABEL=]DEVICE, in order
  std::vector<std::string> globs;    // --ports=GLOB
  std::vector<std::string> matches;  // --match=VID:PID[:SERIAL-PREFIX]
  // --labels=A1,A2,...: the sockets' names, in order, for every port that
  // has no LABEL= of its own.
  std::vector<std::string> labels;
  ColorChoice color = ColorChoice::Auto;  // --color=auto|always|never
  // --reset=LINE, passed on: every board is reset by its own adapter (or,
  // with none, by its fixture) and no prompt is shown; key is the prompt.
  std::optional<std::string> reset;
  // -w, passed on: the boards already run their secondary loader, and no
  // reset is asked for (as VARNIX's command line reads it: run_check.h).
  bool no_bootstrap = false;
  // Whether a round's end rings, as varnix's own end beeps do: not with -q,
  // nor with -m (passed on; the check of a board's run reads them).
  bool bells = true;
  int retries = 0;  // --retry=N
  // --retry-on=KIND,...: the kinds of failure that are tried again; none:
  // the failures of the line (default_retry_kinds).
  std::optional<std::vector<varnix::FailureKind>> retry_on;
  // --stop-after=N: a socket whose boards fail N times in a row is taken out.
  std::optional<int> stop_after;
  // For every record: --operator (ask: asked once at the start), --product,
  // --work-order.
  std::optional<std::string> operator_name;
  std::optional<std::string> product;
  std::optional<std::string> work_order;
  // --stall=SECONDS: a run silent for so long is ended. The longest silence
  // of a run that goes on is an erase polled against a loader gone quiet
  // (about 33 s); the default leaves room for a slow host as well.
  int stall_seconds = 60;
  bool repeat = false;                       // --repeat
  SocketMode sockets = SocketMode::Set;      // --sockets=set|own
  std::vector<SocketStartLine> start_lines;  // in order: a later one for a socket wins
  int debounce_ms =
      varnix::platform::default_debounce_ms;  // --debounce-ms: how long a switch must hold
  // --sim-new-board: a simulated socket's FLASH erased when its board is
  // taken out, as if a new board came.
  bool sim_new_board = false;
  bool verify = true;                // --no-verify turns it off
  std::optional<std::string> serve;  // --serve=[HOST:]PORT, the station page
  bool compare = false;              // --compare: every board read and compared, none written
  std::optional<std::filesystem::path> report_file;  // --report=+FILE
  std::optional<std::filesystem::path> varnix;       // --varnix=PATH
  // --lock=SHA256 after an input file or -sFILE: the hash it must have.
  std::vector<ExpectedHash> locks;
  std::optional<PublishTarget> publish;  // --publish=URL and the options beside it
  // --unit=LABEL=ID: the unit id of the board in that socket, in order.
  std::vector<std::pair<std::string, std::string>> units;
  bool scan_units = false;         // --scan-units: each socket's id read at the round's start
  bool allow_repeat = false;       // --allow-repeat: a unit programmed before may be again
  bool publish_url_given = false;  // --publish itself, which the others need
  // The input files and the options for every varnix, --reset included.
  std::vector<std::string> varnix_args;
};

// Whether the operator resets the boards and presses a key for them.
bool asks_for_reset(const GangOptions& options);

// Each socket's start (by the boards' order): its switch, or none for a key.
// false with the reason for a --start-line whose LABEL names no socket.
bool socket_start_lines(const GangOptions& options, const std::vector<std::string>& labels,
                        std::vector<std::optional<varnix::platform::StartLine>>& lines,
                        std::string& error);

// Why --sockets=own cannot be with the other options, or "" when it can.
std::string own_sockets_refusal(const GangOptions& options);

// Why --publish cannot be, once the environment has had its say: its spool
// goes beside the records file, which it needs. "" when it can.
std::string publish_refusal(const GangOptions& options);

// Whether the table is coloured: --color, else a terminal unless NO_COLOR is
// set (not empty) or TERM says it is dumb; null for an unset variable.
bool colour_wanted(ColorChoice choice, bool terminal, const char* no_color, const char* term);

// false with a one-line reason in `error` for an unknown or bad gang option,
// or one of varnix's host options that one board's run may have but a gang's
// may not (a file that every board would write, a port of its own).
bool parse_gang_options(int argc, const char* const* argv, GangOptions& options,
                        std::string& error);

// The failures tried again without --retry-on: those of the line and the
// host, which a new try may not meet. A board that does not hold the image
// or whose FLASH does not erase is bad, and a new try only costs time.
const std::vector<varnix::FailureKind>& default_retry_kinds();
// Whether a board that failed so is tried again (an unknown kind: under the
// default set only).
bool retried(const GangOptions& options, const std::optional<varnix::FailureKind>& kind);

std::string gang_help_text();

// A socket's label (--port=LABEL=DEVICE, --labels=): 1 to 8 characters,
// letters, digits, '-', '_' and '.'.
constexpr int most_label_columns = 8;
constexpr std::string_view label_rule = "(1 to 8 letters, digits, '-', '_' or '.')";
bool is_socket_label(std::string_view text);

// A USB identity that --match names.
struct UsbMatch {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string serial_prefix;
};
std::optional<UsbMatch> parse_usb_match(const std::string& text);

}  // namespace gang
