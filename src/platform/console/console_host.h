#pragma once
// The host's side of the console output: what stdout is, the terminal's size
// and cursor, and writing bytes out.

#include <optional>
#include <string_view>

#include "platform/console/console_render.h"

namespace varnix::platform {

HostOutput host_output_kind(bool host_output, int fd);

// The terminal's size, or nullopt when it does not say.
std::optional<ScreenSize> terminal_size(int fd);
// Asks the terminal on `fd` where its cursor is (CSI 6n) and waits at most
// `timeout_ms` for the answer; 0-based.
std::optional<CellPos> terminal_cursor(int fd, int timeout_ms);

// All of `bytes` to `fd`; a hung-up terminal or a full disk loses them and
// the run goes on. false once the reader of a pipe is gone.
bool host_write(int fd, std::string_view bytes);

}  // namespace varnix::platform
