/*
 * Waits on Windows handles for the runs' outputs, the operator's keys and the stop. The stop is
 * put first in each set, which keeps it inside the part that is truly waited on in a large gang
 * and lets it win over a key. After a wait, the runs' handles are asked one by one which of them
 * are ready.
 */
#include <windows.h>

#include <algorithm>

#include "programs/varnix-gang/run_wait.h"

namespace gang {
namespace {

// One wait takes at most MAXIMUM_WAIT_OBJECTS handles; a gang of more
// boards looks at the rest without waiting, and waits on the first set in
// short slices until the time is up.
constexpr DWORD slice_ms = 10;

std::vector<HANDLE> handles_of(WaitHandle stop, const std::vector<WaitHandle>& watched) {
  std::vector<HANDLE> handles{reinterpret_cast<HANDLE>(stop)};
  for (WaitHandle handle : watched) handles.push_back(reinterpret_cast<HANDLE>(handle));
  return handles;
}

bool any_ready(const std::vector<HANDLE>& handles, std::size_t from) {
  // Looks in blocks with a zero timeout: of 150 handles from 64 on, it asks about 64 to 127, then
  // the last 22.
  for (std::size_t i = from; i < handles.size(); i += MAXIMUM_WAIT_OBJECTS) {
    const auto n =
        static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - i));
    const DWORD got = WaitForMultipleObjects(n, handles.data() + i, FALSE, 0);
    if (got < WAIT_OBJECT_0 + n) return true;
  }
  return false;
}

void wait(const std::vector<HANDLE>& handles, DWORD total) {
  if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, total);
    return;
  }
  // Handles past the first set are noticed only between slices, so up to 10 ms late. The time is
  // rounded up to whole slices: a total of 25 takes three.
  for (DWORD waited = 0; waited < total; waited += slice_ms) {
    if (any_ready(handles, MAXIMUM_WAIT_OBJECTS)) return;
    const DWORD got = WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, slice_ms);
    if (got != WAIT_TIMEOUT) return;
  }
}

}  // namespace

std::vector<bool> wait_for_runs(const std::vector<WaitHandle>& watched, WaitHandle stop,
                                std::chrono::milliseconds timeout) {
  const std::vector<HANDLE> handles = handles_of(stop, watched);
  wait(handles, static_cast<DWORD>(timeout.count()));
  std::vector<bool> ready;
  // WaitForMultipleObjects names just one ready handle, so each run is asked again here; index 0
  // is the stop and is left out of the answer.
  for (std::size_t i = 1; i < handles.size(); ++i)
    ready.push_back(WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0);
  return ready;
}

KeyWait wait_for_key(WaitHandle keys, WaitHandle stop, std::chrono::milliseconds timeout) {
  if (keys == varnix::platform::no_wait_handle) return KeyWait::Key;
  const HANDLE both[2] = {reinterpret_cast<HANDLE>(stop), reinterpret_cast<HANDLE>(keys)};
  const DWORD got = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(timeout.count()));
  if (got == WAIT_TIMEOUT) return KeyWait::Timeout;
  // With both signalled the lowest index is returned, so a stop wins over a key.
  return got == WAIT_OBJECT_0 ? KeyWait::Stop : KeyWait::Key;
}

}  // namespace gang
