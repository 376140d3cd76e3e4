#pragma once
// The switch that a socket of its own starts on (--start-line): a line of
// its adapter's modem status, or a simulated socket's lid (sim:FILE has
// FILE.lid, closed while that file exists, and the simulated board's status
// lines follow it).

#include <memory>
#include <optional>
#include <string>

#include "platform/types/modem_status.h"
#include "platform/types/wait_handle.h"
#include "programs/varnix-gang/board_ports.h"

namespace gang {

class StartSwitch {
 public:
  virtual ~StartSwitch() = default;
  // Whether the switch says a board is seated, as it reads now; none when
  // it cannot be read.
  virtual std::optional<bool> seated() = 0;
  // What turns ready when the line changes; no_wait_handle: the switch is
  // read at intervals instead.
  virtual varnix::platform::WaitHandle wait_handle() const = 0;
  // Around each run of the socket's board: a host whose port is one
  // process's at a time lets the run have it.
  virtual void release() {}
  virtual bool take_again(std::string& error) {
    (void)error;
    return true;
  }
};

// A simulated socket's lid: FILE.lid beside its FLASH file.
std::string lid_file(const BoardPort& port);

// The socket's switch, or nullptr with the reason (a device that cannot
// report its modem lines, such as a pseudo-terminal).
std::unique_ptr<StartSwitch> open_start_switch(const BoardPort& port,
                                               varnix::platform::StartLine line,
                                               std::string& error);

}  // namespace gang
