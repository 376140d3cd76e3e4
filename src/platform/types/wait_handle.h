#pragma once
// What the real clock's waits sleep on: a descriptor for poll() on POSIX
// hosts, a waitable object's handle on Windows, held as a number.

#include <cstdint>

namespace varnix::platform {

using WaitHandle = std::intptr_t;
constexpr WaitHandle no_wait_handle = -1;

}  // namespace varnix::platform
