#pragma once
// The wire trace (--trace) read back, for the tests and the benchmarks: one
// event per line, "<time in us> <event>", its comments ("# ...") left out.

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

inline std::vector<TraceEvent> trace_events(std::istream& in) {
  std::vector<TraceEvent> events;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TraceEvent event;
    if (!(fields >> event.us)) continue;
    std::getline(fields >> std::ws, event.what);
    events.push_back(event);
  }
  return events;
}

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
