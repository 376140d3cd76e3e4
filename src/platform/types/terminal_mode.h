#pragma once
// The terminal mode VARNIX reads keys and answers in.

#include <termios.h>

namespace varnix::platform {

// `mode` with echo and line editing off and reads that return at once with
// whatever has come.
inline termios quiet_terminal_mode(termios mode) {
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return mode;
}

}  // namespace varnix::platform
