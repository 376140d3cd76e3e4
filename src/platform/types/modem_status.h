#pragma once
// The modem status lines that an adapter reports (CTS, DSR, DCD, RI): inputs
// from the fixture, such as a lid switch or a start button wired to one of
// them, and the start switch that a socket waits for.

#include <optional>
#include <string>
#include <string_view>

#include "platform/types/time.h"

namespace varnix::platform {

enum class StatusLine { Cts, Dsr, Dcd, Ri };

// The lines as the device reports them: true is asserted.
struct ModemStatus {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  bool operator==(const ModemStatus&) const = default;
};

inline bool line_asserted(const ModemStatus& status, StatusLine line) {
  switch (line) {
    case StatusLine::Cts:
      return status.cts;
    case StatusLine::Dsr:
      return status.dsr;
    case StatusLine::Dcd:
      return status.dcd;
    case StatusLine::Ri:
      return status.ri;
  }
  return false;
}

// A socket's start switch: plain ("cts"), the line asserted means a board is
// seated (a switch that closes the line); inverted ("!cts"), the line
// released does (a switch that opens it).
struct StartLine {
  StatusLine line = StatusLine::Cts;
  bool inverted = false;
  bool operator==(const StartLine&) const = default;
};

// "cts", "dsr", "dcd", "ri", each also with "!" before it; nullopt for
// anything else.
inline std::optional<StartLine> parse_start_line(std::string_view text) {
  StartLine start;
  if (text.starts_with('!')) {
    start.inverted = true;
    text.remove_prefix(1);
  }
  if (text == "cts") return start;
  if (text == "dsr") return StartLine{StatusLine::Dsr, start.inverted};
  if (text == "dcd") return StartLine{StatusLine::Dcd, start.inverted};
  if (text == "ri") return StartLine{StatusLine::Ri, start.inverted};
  return std::nullopt;
}

inline std::string status_line_name(StatusLine line) {
  switch (line) {
    case StatusLine::Cts:
      return "cts";
    case StatusLine::Dsr:
      return "dsr";
    case StatusLine::Dcd:
      return "dcd";
    case StatusLine::Ri:
      return "ri";
  }
  return "cts";
}

inline std::string start_line_name(StartLine start) {
  std::string name = start.inverted ? "!" : "";
  name += status_line_name(start.line);
  return name;
}

// Whether the switch says that a board is seated.
inline bool start_active(StartLine start, const ModemStatus& status) {
  return line_asserted(status, start.line) != start.inverted;
}

// --debounce-ms: how long a start switch must hold a new level before it
// counts, by default and at most, for varnix, the gang and a profile alike.
constexpr int default_debounce_ms = 50;
constexpr int longest_debounce_ms = 10000;

// A switch's level made steady: a change counts once it has held for
// `steady` (the --debounce-ms), so that a bouncing contact or a board pushed
// in unevenly gives one start, not several. Time is the caller's clock (the
// machine's, or the host's monotonic one, as nanoseconds).
class SwitchDebounce {
 public:
  explicit SwitchDebounce(Nanos steady, bool level = false) : steady_(steady), stable_(level) {}

  // The level read at `now`; true when the steady level changed with it.
  bool sample(bool level, Nanos now) {
    if (level == stable_) {
      changing_ = false;
      return false;
    }
    if (!changing_) {
      changing_ = true;
      since_ = now;
    }
    if (now - since_ < steady_) return false;
    stable_ = level;
    changing_ = false;
    return true;
  }

  // The steady level: true while a board is seated.
  bool level() const { return stable_; }
  // When a change being watched would count, if the level holds; nullopt
  // when nothing is changing.
  std::optional<Nanos> settles_at() const {
    if (!changing_) return std::nullopt;
    return since_ + steady_;
  }

 private:
  Nanos steady_;
  bool stable_;
  // Whether the level has left the steady one, and since when. (Not an
  // optional: GCC takes its value for uninitialised where it is inlined.)
  bool changing_ = false;
  Nanos since_ = 0;
};

}  // namespace varnix::platform
