#pragma once
// Why the other end of the line did not answer, from what the wire showed
// while a stage ran: one line of what came back and one of what to check,
// in plain words for stderr. The console's own words ("неудачно", "ERROR!")
// are out already; these say what they could not.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/line/line_watch.h"
#include "platform/types/modem_line.h"
#include "varnix/app/run.h"

namespace varnix {

// A reset pulse that VARNIX made at the reset box (--reset=LINE).
struct ResetPulse {
  platform::ModemWiring line;
  platform::Nanos length = 0;
};

struct LineContext {
  int port_index = 1;  // 0..3, the port the run used
  bool one_wire = true;
  std::int32_t baud = 57600;
  bool no_bootstrap = false;
  bool tracing = false;   // --trace is recording the wire already
  std::int16_t irq = -1;  // the line -p gave, -1: the port's own
  // Interrupts taken on the port's own line while the stage ran; none when
  // not counted.
  std::optional<std::uint32_t> interrupts_taken;
  std::optional<ResetPulse> reset_pulse;  // the pulse that VARNIX made at the reset box
};

// Empty when the wire does not explain the failure (a file that could not be
// read, an answer that came but said no).
std::vector<std::string> diagnose_line(RunStage stage, const platform::LineTally& tally,
                                       const LineContext& context);

}  // namespace varnix
