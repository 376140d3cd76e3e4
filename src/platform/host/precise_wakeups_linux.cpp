#include "platform/host/precise_wakeups.h"

#if defined(__linux__)
#include <linux/sched.h>  // SCHED_NORMAL; <sched.h> clashes with the next one
#include <linux/sched/types.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace varnix::platform {

#if defined(__linux__)

namespace {

constexpr unsigned long least_slack_ns = 1;  // 0 would mean "back to the default"
// Below the scheduler's default on any number of processors (0.75 ms and
// up), and longer than what the machine runs between two sleeps; kernels
// before 6.12 keep their own.
constexpr std::uint64_t short_slice_ns = 300'000;

bool read_attributes(sched_attr& attributes) {
  attributes = {};
  return ::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}

bool write_attributes(sched_attr attributes) {
  attributes.size = sizeof attributes;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

}  // namespace

PreciseWakeups::PreciseWakeups() {
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack > 0 && ::prctl(PR_SET_TIMERSLACK, least_slack_ns, 0, 0, 0) == 0)
    previous_slack_ = slack;
  // Only a thread under the ordinary time-sharing policy: a real-time
  // policy set by the user is left alone.
  sched_attr attributes{};
  if (!read_attributes(attributes) || attributes.sched_policy != SCHED_NORMAL) return;
  previous_slice_ = attributes.sched_runtime;
  attributes.sched_runtime = short_slice_ns;
  attributes.sched_flags = 0;
  slice_set_ = write_attributes(attributes);
}

PreciseWakeups::~PreciseWakeups() {
  if (previous_slack_ > 0)
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_slack_), 0, 0, 0);
  sched_attr attributes{};
  if (!slice_set_ || !read_attributes(attributes)) return;
  attributes.sched_runtime = previous_slice_;
  attributes.sched_flags = 0;
  write_attributes(attributes);
}

#else

// Elsewhere the host's timers and scheduler are as they are.
PreciseWakeups::PreciseWakeups() = default;
PreciseWakeups::~PreciseWakeups() = default;

#endif

}  // namespace varnix::platform
