#pragma once
// The wire trace (--trace) read back, for the tests and the benchmarks: one
// event per line, "<time in us> <event>", and the notes between them ("# ...":
// the heading, a reset pulse's length).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace varnix::testing {

struct TraceEvent {
  double us = 0;
  std::string what;  // "TX 00", "RX 0A", "DTR 1 RTS 0", "LINE 57600 8N2"
};

// A note without its "# ", and how many events came before it.
struct TraceNote {
  std::size_t after = 0;
  std::string text;
};

struct WireTrace {
  std::vector<TraceEvent> events;
  std::vector<TraceNote> notes;
};

inline WireTrace read_wire_trace(std::istream& in) {
  WireTrace trace;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      trace.notes.push_back({trace.events.size(), line.substr(line.starts_with("# ") ? 2 : 1)});
      continue;
    }
    std::istringstream fields(line);
    TraceEvent event;
    if (!(fields >> event.us)) continue;
    std::getline(fields >> std::ws, event.what);
    trace.events.push_back(event);
  }
  return trace;
}

inline std::vector<TraceEvent> trace_events(std::istream& in) { return read_wire_trace(in).events; }

inline std::vector<TraceEvent> trace_events_of(const std::string& text) {
  std::istringstream in(text);
  return trace_events(in);
}

struct TracedByte {
  double us = 0;
  std::uint8_t byte = 0;
};

// The bytes sent ("TX XX"), in order.
inline std::vector<TracedByte> bytes_sent(const std::vector<TraceEvent>& events) {
  std::vector<TracedByte> sent;
  for (const TraceEvent& event : events) {
    if (!event.what.starts_with("TX ")) continue;
    sent.push_back(
        {event.us, static_cast<std::uint8_t>(std::strtoul(event.what.c_str() + 3, nullptr, 16))});
  }
  return sent;
}

}  // namespace varnix::testing
