#pragma once
// The gang's waits: one over every run's outputs and the operator's stop,
// one over the operator's keys and the stop, both in the host's own wait.

#include <chrono>
#include <vector>

#include "platform/types/wait_handle.h"

namespace gang {

using varnix::platform::WaitHandle;

// Returns when one of `watched` has something or has ended, when `stop`
// has a stop, or once `timeout` has passed: for each of `watched`, whether
// it may have something now.
std::vector<bool> wait_for_runs(const std::vector<WaitHandle>& watched, WaitHandle stop,
                                std::chrono::milliseconds timeout);

enum class KeyWait { Key, Stop, Timeout };

// Returns Key when `keys` has a key or has ended (no_wait_handle: it has
// ended), Stop when `stop` has a stop first, Timeout once `timeout` has
// passed without either or a signal has cut the wait short.
KeyWait wait_for_key(WaitHandle keys, WaitHandle stop, std::chrono::milliseconds timeout);

// The same without a time: true for a key, false for a stop.
inline bool wait_for_key(WaitHandle keys, WaitHandle stop) {
  KeyWait got = KeyWait::Timeout;
  while ((got = wait_for_key(keys, stop, std::chrono::hours(1))) == KeyWait::Timeout) {
  }
  return got == KeyWait::Key;
}

}  // namespace gang
