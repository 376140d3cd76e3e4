#pragma once
// A pin of the board wired to one of the serial adapter's modem lines, DTR
// or RTS: how the host resets a board and how the simulated board is reset.

#include <optional>
#include <string>
#include <string_view>

namespace varnix::platform {

enum class ModemLine { Dtr, Rts };

// Plain ("dtr"): the line asserted (MCR bit set; a TTL adapter's pin low)
// makes the pin active. Inverted ("!dtr"): the line released does.
struct ModemWiring {
  ModemLine line = ModemLine::Dtr;
  bool inverted = false;
  bool operator==(const ModemWiring&) const = default;
};

// "dtr", "rts", "!dtr" or "!rts"; nullopt for anything else.
inline std::optional<ModemWiring> parse_modem_wiring(std::string_view text) {
  ModemWiring wiring;
  if (text.starts_with('!')) {
    wiring.inverted = true;
    text.remove_prefix(1);
  }
  if (text == "dtr") return wiring;
  if (text == "rts") return ModemWiring{ModemLine::Rts, wiring.inverted};
  return std::nullopt;
}

inline std::string modem_wiring_name(ModemWiring wiring) {
  return std::string(wiring.inverted ? "!" : "") + (wiring.line == ModemLine::Dtr ? "dtr" : "rts");
}

// "DTR" or "RTS", as the trace and the adapter's pin-out name them.
inline std::string modem_line_name(ModemLine line) {
  return line == ModemLine::Dtr ? "DTR" : "RTS";
}

// The level (asserted or not) at which the line makes the pin active.
inline bool active_level(ModemWiring wiring) { return !wiring.inverted; }

// Whether the pin is active with the lines at `dtr` and `rts` (asserted: true).
inline bool wiring_active(ModemWiring wiring, bool dtr, bool rts) {
  const bool asserted = wiring.line == ModemLine::Dtr ? dtr : rts;
  return asserted == active_level(wiring);
}

}  // namespace varnix::platform
