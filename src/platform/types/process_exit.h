#pragma once
// How process_exit leaves the program.

namespace varnix::platform {

// Thrown by process_exit; main() turns it into the exit code after every
// destructor on the way has put back what it changed.
struct ProcessExit {
  int code;
};

}  // namespace varnix::platform
