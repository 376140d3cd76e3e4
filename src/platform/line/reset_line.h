#pragma once
// The modem lines of a port whose board has its reset pin (and perhaps a
// boot-mode pin) wired to DTR or RTS. Once the host takes the port, those
// lines are the host's: they rest at the level that leaves the pin inactive
// whatever the UART's MCR says, and change only when the host holds the pin;
// the other line follows MCR as before. Each change returns when the device
// has accepted it (a USB adapter may take it only between its transfers),
// on the machine's clock, so that a pulse is timed from there.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/line/forwarding_line.h"
#include "platform/types/modem_line.h"

namespace varnix::platform {

class ResetLine final : public ForwardingLine {
 public:
  using Clock = std::function<Nanos()>;

  // `inner` non-null; `boot`, when given, is on the other modem line.
  ResetLine(std::unique_ptr<LineBackend> inner, ModemWiring reset, std::optional<ModemWiring> boot,
            Clock clock);

  // From here on the wired lines are the host's, released until held. Sends
  // nothing yet: the device keeps its lines until the next change.
  void take();
  ModemWiring reset_wiring() const { return reset_; }

  // Holds or releases a pin (the boot pin: false when none is wired); each
  // returns the time at which the device accepted the change.
  Nanos hold_reset(bool held) { return change(reset_held_, held); }
  Nanos hold_boot(bool held) { return change(boot_held_, held && boot_.has_value()); }

  // The UART's MCR; a wired line taken by the host keeps the host's level.
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;

 private:
  Nanos change(bool& pin, bool held);
  std::pair<bool, bool> levels() const;

  ModemWiring reset_;
  std::optional<ModemWiring> boot_;
  Clock clock_;
  bool taken_ = false;
  bool reset_held_ = false;
  bool boot_held_ = false;
  std::pair<bool, bool> mcr_{false, false};  // DTR, RTS as the UART last set them
};

}  // namespace varnix::platform
