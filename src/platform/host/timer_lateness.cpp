#include "platform/host/timer_lateness.h"

#include <algorithm>
#include <functional>

namespace varnix::platform {

void TimerLateness::note(Nanos planned, Nanos woke) {
  recent_[next_] = std::max<Nanos>(0, woke - planned);
  next_ = (next_ + 1) % recent_.size();
  count_ = std::min(count_ + 1, recent_.size());
}

Nanos TimerLateness::expected() const {
  if (count_ == 0) return 0;
  std::array<Nanos, kept> sorted = recent_;
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
  std::sort(sorted.begin(), end, std::greater<>());
  return std::min(sorted[count_ > 1 ? 1 : 0], max_spin);
}

Nanos TimerLateness::sleep_of(Nanos span) const {
  const Nanos sleep = span - expected();
  return sleep >= min_sleep ? sleep : 0;
}

}  // namespace varnix::platform
