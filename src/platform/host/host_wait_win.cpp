// The real clock's sleep in WaitForMultipleObjects, timed by a waitable
// timer until the lateness of its recent wake-ups before the end, and spun on
// the performance counter for the rest, as the Linux half spins the last
// microseconds of a pause: Windows' timer wakes up to a period late (a
// millisecond at best, where a high-resolution timer is not to be had, and
// under Wine), which would make every 500 us pause after a data byte last
// twice as long. A coarse wait sleeps on the sources alone, for whole
// milliseconds.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/host/host_wait.h"
#include "platform/host/timer_lateness.h"

namespace varnix::platform {
namespace {

constexpr Nanos nanos_per_tick = 100;  // the unit of a waitable timer's due time
constexpr Nanos spin_alone = 20 * nanos_per_us;
constexpr DWORD slice_ms = 10;  // of a wait on more handles than one wait takes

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

// Which sources are set, looked at as they stand, `woke` among them: the
// wait that it ended took its signal.
std::vector<bool> sources_ready(const std::vector<HANDLE>& sources,
                                std::optional<std::size_t> woke = std::nullopt) {
  std::vector<bool> ready(sources.size(), false);
  for (std::size_t i = 0; i < sources.size(); ++i)
    ready[i] = WaitForSingleObject(sources[i], 0) == WAIT_OBJECT_0;
  if (woke) ready[*woke] = true;
  return ready;
}

bool any(const std::vector<bool>& ready) {
  for (bool r : ready)
    if (r) return true;
  return false;
}

DWORD whole_ms(Nanos span) {
  return static_cast<DWORD>((std::max<Nanos>(span, 0) + nanos_per_ms - 1) / nanos_per_ms);
}

// The first of `handles` from `from` on that is set, looked at without
// waiting, a wait's worth of them at a time.
std::optional<std::size_t> first_set(const std::vector<HANDLE>& handles, std::size_t from) {
  for (std::size_t i = from; i < handles.size(); i += MAXIMUM_WAIT_OBJECTS) {
    const auto n =
        static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - i));
    const DWORD got = WaitForMultipleObjects(n, handles.data() + i, FALSE, 0);
    if (got < WAIT_OBJECT_0 + n) return i + (got - WAIT_OBJECT_0);
  }
  return std::nullopt;
}

// Sleeps at most `limit` ms on `handles`: which one ended it, or none when
// the time did. One wait takes at most MAXIMUM_WAIT_OBJECTS handles; with
// more (a gang of many boards), the rest are looked at without waiting
// between short slices of a wait on the first ones, and `limit` must not be
// INFINITE.
std::optional<std::size_t> wait_any(const std::vector<HANDLE>& handles, DWORD limit) {
  if (handles.empty()) {
    Sleep(limit);
    return std::nullopt;
  }
  if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
    const auto count = static_cast<DWORD>(handles.size());
    const DWORD woke = WaitForMultipleObjects(count, handles.data(), FALSE, limit);
    if (woke >= WAIT_OBJECT_0 + count) return std::nullopt;
    return woke - WAIT_OBJECT_0;
  }
  for (DWORD waited = 0; waited < limit; waited += slice_ms) {
    if (const std::optional<std::size_t> set = first_set(handles, MAXIMUM_WAIT_OBJECTS)) return set;
    const DWORD woke =
        WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, slice_ms);
    if (woke < WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS) return woke - WAIT_OBJECT_0;
    if (woke != WAIT_TIMEOUT) return std::nullopt;
  }
  return std::nullopt;
}

// Sleeps on the sources and the timer for `span`: which source ended it,
// or none when the time did. Sources that leave the timer no room in one
// wait are slept on for whole milliseconds instead.
std::optional<std::size_t> sleep_on(std::vector<HANDLE> handles, WaitTimer& timer, Nanos span) {
  const std::size_t count = handles.size();
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<Nanos>(span / nanos_per_tick, 1);  // negative: relative to now
  if (count < MAXIMUM_WAIT_OBJECTS && timer.handle != nullptr &&
      SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
    handles.push_back(timer.handle);
    const std::optional<std::size_t> woke = wait_any(handles, INFINITE);
    return woke && *woke < count ? woke : std::nullopt;
  }
  return wait_any(handles, whole_ms(span));
}

// To the end of `span` as near as the counter tells it.
std::vector<bool> wait_exact(const std::vector<HANDLE>& handles, Nanos span) {
  const Nanos start = counter_now();
  const Nanos end = start + std::max<Nanos>(span, 0);
  WaitTimer& timer = wait_timer();
  if (const Nanos sleep = timer.lateness.sleep_of(span); sleep > 0) {
    if (const std::optional<std::size_t> source = sleep_on(handles, timer, sleep))
      return sources_ready(handles, source);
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

}  // namespace

std::vector<bool> wait_for_input(std::span<const WaitHandle> sources, Nanos span, WaitEnd end) {
  std::vector<HANDLE> handles;
  for (WaitHandle source : sources) handles.push_back(reinterpret_cast<HANDLE>(source));
  if (end == WaitEnd::Exact) return wait_exact(handles, span);
  return sources_ready(handles, wait_any(handles, whole_ms(span)));
}

std::int64_t host_free_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::int64_t>(status.ullAvailPhys);
}

}  // namespace varnix::platform
