#include "platform/machine/counter_polls.h"

#include <algorithm>

namespace varnix::platform {

namespace {

// Spun in every poll however punctual the wake-ups: the reading that ends the
// poll has to come from a spin, never from the sleep's end.
constexpr Nanos base_margin = 20 * nanos_per_us;
// A wake-up that was late once by a scheduler's slice must not make every
// later poll spin that long.
constexpr Nanos max_margin = 200 * nanos_per_us;
// A shorter sleep costs about as much as the spin it saves.
constexpr Nanos min_sleep = 20 * nanos_per_us;
// The margin follows a late wake-up at once and comes back down by this
// share of the excess per sleep, and by at least a microsecond.
constexpr Nanos lateness_decay_divisor = 16;
constexpr Nanos lateness_decay_min = 1 * nanos_per_us;

}  // namespace

void CounterPollPlanner::latched(Nanos t, bool masked) {
  if (!active_) {
    active_ = true;
    masked_ = false;
    slept_ = false;
    latches_ = 0;
    latches_after_wake_ = 0;
    first_ = t;
  }
  masked_ = masked_ || masked;
  ++latches_;
  if (slept_) ++latches_after_wake_;
  last_ = t;
}

void CounterPollPlanner::other_access() {
  if (active_) finish_poll();
}

void CounterPollPlanner::finish_poll() {
  active_ = false;
  // One reading is a look at the clock (a stopwatch), not a wait.
  if (masked_ || latches_ < 2) return;
  // The first reading after the sleep already ended the poll: the sleep may
  // have run past the moment it waited for, so what was learnt is not to be
  // trusted any more.
  if (slept_ && latches_after_wake_ <= 1) return forget();
  learn(last_ - first_);
}

void CounterPollPlanner::learn(Nanos length) {
  lengths_[next_] = length;
  next_ = (next_ + 1) % history_size;
  learnt_ = std::min(learnt_ + 1, history_size);
}

void CounterPollPlanner::forget() {
  learnt_ = 0;
  next_ = 0;
}

std::optional<Nanos> CounterPollPlanner::expected_length() const {
  if (learnt_ < history_needed) return std::nullopt;
  const auto used = lengths_.begin() + static_cast<std::ptrdiff_t>(learnt_);
  return *std::min_element(lengths_.begin(), used);
}

Nanos CounterPollPlanner::margin() const {
  return std::min(base_margin + lateness_peak_, max_margin);
}

std::optional<Nanos> CounterPollPlanner::sleep_end(Nanos t) const {
  if (!active_ || masked_ || slept_) return std::nullopt;
  const std::optional<Nanos> length = expected_length();
  if (!length) return std::nullopt;
  const Nanos end = first_ + *length - margin();
  if (end - t < min_sleep) return std::nullopt;
  return end;
}

void CounterPollPlanner::slept(Nanos planned, Nanos woke) {
  slept_ = true;
  const Nanos lateness = std::max<Nanos>(0, woke - planned);
  const Nanos decay = std::max(lateness_peak_ / lateness_decay_divisor, lateness_decay_min);
  lateness_peak_ = std::max({lateness, lateness_peak_ - decay, Nanos{0}});
}

}  // namespace varnix::platform
