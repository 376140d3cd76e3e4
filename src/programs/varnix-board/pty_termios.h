#pragma once
// The line format on a pseudo-terminal, read and set with termios2, so that
// any rate the host programs (BOTHER) comes through.

#include <optional>

#include "platform/line/line_backend.h"

namespace board::pty {

// Raw mode with `line`'s format; false when the terminal refuses it.
bool set_line(int fd, const varnix::platform::LineSettings& line);
// The format the terminal holds now; none when it cannot be read or has no rate.
std::optional<varnix::platform::LineSettings> get_line(int fd);

}  // namespace board::pty
