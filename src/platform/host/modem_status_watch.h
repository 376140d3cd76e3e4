#pragma once
// A serial device's modem status lines (CTS, DSR, DCD, RI), watched from
// outside a run: the fixture's lid switch or start button of a socket whose
// device a varnix run opens for each board. The watch only reads the lines;
// it takes no lock, asks for no exclusive use and leaves the device's
// settings alone, so that a run opens the same device beside it.
//
// On Linux the watch must be opened before a run takes the device (a run
// asks for exclusive use, which refuses later opens to anyone but root), and
// it stays open across runs. On Windows a COM port opens only once: the watch
// lets go of it with release() while a run has the port, and take_again()
// opens it again after.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/types/modem_status.h"
#include "platform/types/wait_handle.h"

namespace varnix::platform {

class ModemStatusWatch {
 public:
  // Opens `device` to read its status lines. On failure returns null and
  // `error` says why in plain words that name the device, e.g.
  // "/dev/pts/3 cannot report its modem status lines (a pseudo-terminal has none)".
  static std::unique_ptr<ModemStatusWatch> open(const std::string& device, std::string& error);

  virtual ~ModemStatusWatch() = default;

  // The lines as they are now, and the wait handle made quiet again until the
  // next change; nullopt once the device is gone (unplugged). While released,
  // the lines as last read.
  virtual std::optional<ModemStatus> read() = 0;
  // Turns ready when one of the lines changes (and once the device is gone),
  // for the host's waits; no_wait_handle while released, and where the port
  // signals no changes (read it every few milliseconds then). A switch that bounces
  // makes it ready several times: the caller reads again when its debounce
  // would settle.
  virtual WaitHandle wait_handle() const = 0;
  // Lets go of the device for a run (Windows: its only opening); a no-op where
  // the device can be opened twice.
  virtual void release() = 0;
  // Takes the device again after a run; false, with the reason in `error`,
  // when it cannot be had. A no-op (true) where release() is one.
  virtual bool take_again(std::string& error) = 0;

  const std::string& device() const { return device_; }

 protected:
  explicit ModemStatusWatch(std::string device) : device_(std::move(device)) {}

 private:
  std::string device_;
};

}  // namespace varnix::platform
