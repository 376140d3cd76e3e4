/*
 * Checks keyboard and line state before blocking on a key.
 */
#include "varnix/target/operator_wait.h"

#include "platform/platform.h"

namespace varnix {

bool operator_wait_cannot_end() {
  return !platform::key_can_come() || platform::serial_line_lost();
}

void operator_key_wait() {
  // Must precede key_read, which could otherwise wait forever.
  if (operator_wait_cannot_end()) return;
  platform::key_read();
}

}  // namespace varnix
