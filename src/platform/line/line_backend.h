#pragma once
// What sits on the wire side of the virtual PC's UART: a host serial device or
// the simulated target board. The UART model calls the backend; the backend
// never calls back into the UART except through the LineReceiver it is handed
// in service().

#include <cstdint>
#include <optional>

#include "platform/types/line_settings.h"
#include "platform/types/modem_line.h"
#include "platform/types/modem_status.h"
#include "platform/types/wait_handle.h"

namespace varnix::platform {

// The UART's receive side, as a backend sees it.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // A whole character has arrived; `arrival` is when its stop bit ended.
  virtual void receive(std::uint8_t byte, Nanos arrival) = 0;
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // The UART's line format changed (LCR, DLL or DLM written).
  virtual void configure(const LineSettings& settings, Nanos now) = 0;
  // MCR's DTR or RTS changed.
  virtual void set_modem_lines(bool dtr, bool rts, Nanos now) = 0;
  // The UART started shifting `byte` out at `start`; its last stop bit leaves
  // the UART at `end`.
  virtual void transmit(std::uint8_t byte, Nanos start, Nanos end) = 0;
  // Hand `rx` every byte that has completely arrived by `now`, oldest first,
  // and do any work of the backend's own that is due.
  virtual void service(Nanos now, LineReceiver& rx) = 0;
  // The earliest time at which service() has something to do, or nullopt when
  // nothing is scheduled (a host device whose bytes come when they come).
  virtual std::optional<Nanos> next_event() const = 0;
  // The program has begun a wait in which it writes nothing: output held
  // back to gather what it would write next goes to the device now.
  virtual void release_output(Nanos /*now*/) {}
  // When a byte from the device is expected shortly: the echo of the byte
  // last sent on a line that has echoed, due once that byte has left the
  // wire. A real-clock wait does not sleep through it, since the host's
  // timer would wake the process only well after the byte is in.
  virtual std::optional<Nanos> input_expected() const { return std::nullopt; }
  // What turns ready when bytes arrive (a descriptor for poll(), or a
  // waitable handle), for the real clock's waits; no_wait_handle when there is none.
  virtual WaitHandle wait_descriptor() const { return no_wait_handle; }
  // The device behind the line has gone for good (unplugged, hung up, its
  // other end closed): nothing will be sent or received on it again.
  virtual bool lost() const { return false; }
  // The device can change its DTR and RTS lines (a pseudo-terminal, or an
  // adapter without them, cannot); a host device may know only once it has
  // been asked to.
  virtual bool carries_modem_lines() const { return true; }
  // The modem status lines that the device reports (CTS, DSR, DCD, RI): a
  // fixture's lid switch or start button. nullopt when the device cannot
  // report them (a pseudo-terminal) or is gone.
  virtual std::optional<ModemStatus> modem_status() const { return std::nullopt; }
  // The host drives `line` (a board's reset or boot pin): when the device
  // gets its own settings back (at the end, or while the process is
  // stopped), that line stays as last set rather than going back to what the
  // device had, which would pulse the pin.
  virtual void keep_modem_line(ModemLine) {}
  // The process is about to be stopped by job control: the device gets its
  // own settings back for the while, and resume() takes the line again.
  virtual void suspend() {}
  virtual void resume() {}
};

}  // namespace varnix::platform
