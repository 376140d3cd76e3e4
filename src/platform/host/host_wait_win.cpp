// The real clock's sleep in WaitForMultipleObjects, timed by a waitable timer.

#include <windows.h>

#include <vector>

#include "platform/host/host_wait.h"

namespace varnix::platform {
namespace {

constexpr Nanos nanos_per_tick = 100;  // the unit of a waitable timer's due time

#if !defined(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

// A high-resolution timer wakes within a fraction of a millisecond; where the
// system has none, the ordinary one (as fine as the system's timer period).
HANDLE make_timer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

// One per thread, for the life of the process.
HANDLE wait_timer() {
  thread_local HANDLE timer = make_timer();
  return timer;
}

}  // namespace

std::vector<bool> wait_for_input(std::span<const WaitHandle> sources, Nanos span) {
  std::vector<bool> ready(sources.size(), false);
  std::vector<HANDLE> handles;
  for (WaitHandle source : sources) handles.push_back(reinterpret_cast<HANDLE>(source));
  DWORD limit = 0;
  if (span > 0) {
    HANDLE timer = wait_timer();
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<Nanos>(span / nanos_per_tick, 1);  // negative: relative to now
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      handles.push_back(timer);
      limit = INFINITE;
    } else {
      limit = static_cast<DWORD>((span + nanos_per_ms - 1) / nanos_per_ms);
    }
  }
  if (handles.empty()) {
    Sleep(limit == INFINITE ? 0 : limit);
    return ready;
  }
  const DWORD woke =
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, limit);
  if (woke >= WAIT_OBJECT_0 + sources.size()) return ready;
  // The wait names the first one set; the others are looked at as they stand.
  for (std::size_t i = woke - WAIT_OBJECT_0; i < sources.size(); ++i)
    ready[i] = WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
  ready[woke - WAIT_OBJECT_0] = true;
  return ready;
}

std::int64_t host_free_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::int64_t>(status.ullAvailPhys);
}

}  // namespace varnix::platform
