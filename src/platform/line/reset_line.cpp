/*
 * Keeps the levels the UART asks for apart from the pins the host holds, and merges the two in
 * levels() whenever either changes, so both paths send the inner line one complete DTR/RTS pair.
 */
#include "platform/line/reset_line.h"

namespace varnix::platform {

namespace {

// Puts `wiring`'s line at the level that makes its pin active (held) or not.
void drive(std::pair<bool, bool>& lines, ModemWiring wiring, bool held) {
  bool& line = wiring.line == ModemLine::Dtr ? lines.first : lines.second;
  // One comparison serves both polarities: for a pin active at false, held gives false and
  // released gives true.
  line = held == active_level(wiring);
}

}  // namespace

ResetLine::ResetLine(std::unique_ptr<LineBackend> inner, ModemWiring reset,
                     std::optional<ModemWiring> boot, Clock clock)
    : ForwardingLine(std::move(inner)), reset_(reset), boot_(boot), clock_(std::move(clock)) {}

void ResetLine::take() {
  taken_ = true;
  ForwardingLine::keep_modem_line(reset_.line);
  if (boot_) ForwardingLine::keep_modem_line(boot_->line);
}

std::pair<bool, bool> ResetLine::levels() const {
  std::pair<bool, bool> lines = mcr_;
  if (!taken_) return lines;
  drive(lines, reset_, reset_held_);
  if (boot_) drive(lines, *boot_, boot_held_);
  return lines;
}

void ResetLine::set_modem_lines(bool dtr, bool rts, Nanos now) {
  mcr_ = {dtr, rts};
  const auto [line_dtr, line_rts] = levels();
  ForwardingLine::set_modem_lines(line_dtr, line_rts, now);
}

Nanos ResetLine::change(bool& pin, bool held) {
  if (!taken_) take();
  // Nothing is sent when the pin is already so: releasing a pin right after take() leaves the
  // device's lines alone.
  if (pin == held) return clock_();
  pin = held;
  const auto [dtr, rts] = levels();
  ForwardingLine::set_modem_lines(dtr, rts, clock_());
  return clock_();
}

}  // namespace varnix::platform
