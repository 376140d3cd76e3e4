#pragma once
// A pseudo-terminal pair: the board serves the master side; the host opens
// the slave by its path.

#include <optional>
#include <string>

#include "platform/types/file_descriptor.h"

namespace board::pty {

using varnix::platform::FileDescriptor;

struct PtyPair {
  FileDescriptor master;
  // Held open by the board itself, so the master never sees a hang-up while
  // no host has the terminal open, and the line format survives between hosts.
  FileDescriptor slave;
  std::string slave_path;
};

// none with the reason in `error` when the system gives no pseudo-terminal.
std::optional<PtyPair> open_pty_pair(std::string& error);

}  // namespace board::pty
