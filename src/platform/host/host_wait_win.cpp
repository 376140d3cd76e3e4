// The real clock's sleep in WaitForMultipleObjects, timed by a waitable
// timer until the lateness of its recent wake-ups before the end, and spun on
// the performance counter for the rest, as the Linux half spins the last
// microseconds of a pause: Windows' timer wakes up to a period late (a
// millisecond at best, where a high-resolution timer is not to be had, and
// under Wine), which would make every 500 us pause after a data byte last
// twice as long.

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/host/host_wait.h"
#include "platform/host/timer_lateness.h"

namespace varnix::platform {
namespace {

constexpr Nanos nanos_per_tick = 100;  // the unit of a waitable timer's due time
constexpr Nanos spin_alone = 20 * nanos_per_us;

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

// One per thread, for the life of the process, with what its wake-ups taught.
struct WaitTimer {
  HANDLE handle = make_timer();
  TimerLateness lateness;
};
WaitTimer& wait_timer() {
  thread_local WaitTimer timer;
  return timer;
}

Nanos counter_now() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  // In two steps, so that a count of days does not overflow.
  return count.QuadPart / frequency * nanos_per_s +
         count.QuadPart % frequency * nanos_per_s / frequency;
}

// Which sources are set, looked at as they stand.
std::vector<bool> sources_ready(const std::vector<HANDLE>& sources) {
  std::vector<bool> ready(sources.size(), false);
  for (std::size_t i = 0; i < sources.size(); ++i)
    ready[i] = WaitForSingleObject(sources[i], 0) == WAIT_OBJECT_0;
  return ready;
}

bool any(const std::vector<bool>& ready) {
  for (bool r : ready)
    if (r) return true;
  return false;
}

// Sleeps on the sources and the timer for `span`: which source ended it
// (the wait takes the signal of the first one set), or none when the time did.
std::optional<std::size_t> sleep_on(std::vector<HANDLE> handles, WaitTimer& timer, Nanos span) {
  const std::size_t count = handles.size();
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<Nanos>(span / nanos_per_tick, 1);  // negative: relative to now
  DWORD limit = static_cast<DWORD>((span + nanos_per_ms - 1) / nanos_per_ms);
  if (timer.handle != nullptr && SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
    handles.push_back(timer.handle);
    limit = INFINITE;
  }
  if (handles.empty()) {
    Sleep(limit);
    return std::nullopt;
  }
  const DWORD woke =
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, limit);
  if (woke >= WAIT_OBJECT_0 + count) return std::nullopt;
  return woke - WAIT_OBJECT_0;
}

}  // namespace

std::vector<bool> wait_for_input(std::span<const WaitHandle> sources, Nanos span) {
  std::vector<HANDLE> handles;
  for (WaitHandle source : sources) handles.push_back(reinterpret_cast<HANDLE>(source));
  const Nanos start = counter_now();
  const Nanos end = start + std::max<Nanos>(span, 0);
  WaitTimer& timer = wait_timer();
  if (const Nanos sleep = timer.lateness.sleep_of(span); sleep > 0) {
    if (const std::optional<std::size_t> source = sleep_on(handles, timer, sleep)) {
      // The others are looked at as they stand.
      std::vector<bool> ready = sources_ready(handles);
      ready[*source] = true;
      return ready;
    }
    timer.lateness.note(start + sleep, counter_now());
  }
  // The rest on the counter; a source that turns ready ends it. Another
  // thread ready on this processor (a second board's run) gets it while
  // more than a few microseconds are left.
  for (Nanos t = counter_now(); true; t = counter_now()) {
    std::vector<bool> ready = sources_ready(handles);
    if (any(ready) || t >= end) return ready;
    if (end - t > spin_alone) {
      SwitchToThread();
    } else {
      YieldProcessor();
    }
  }
}

std::int64_t host_free_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::int64_t>(status.ullAvailPhys);
}

}  // namespace varnix::platform
