#include "platform/machine/counter_polls.h"

#include <algorithm>

namespace varnix::platform {

namespace {

// Spun in every poll however punctual the wake-ups: the reading that ends the
// poll has to come from a spin, never from the sleep's end. A few readings'
// worth: the lateness the margin also covers varies by more than that.
constexpr Nanos base_margin = 5 * nanos_per_us;
// A host that is late by whole scheduler slices now and then must not make
// every poll spin that long; and where the lateness comes from other runs
// on the same processor, a longer spin only makes it worse.
constexpr Nanos max_margin = 120 * nanos_per_us;
// A shorter sleep costs about as much as the spin it saves.
constexpr Nanos min_sleep = 20 * nanos_per_us;
// The margin covers all but the latest half of the recent wake-ups: one
// later than that costs its byte a little time, a margin held for it would
// cost every byte processor time.
constexpr std::size_t lateness_rank = 16;  // of 32, counted from the most punctual
static_assert(lateness_rank < CounterPollPlanner::lateness_window);
// The host's own lateness, that of a wake-up on an idle processor, varies by
// a few microseconds: the most punctual wake-ups but the earliest few, plus
// this much, cover it. Lateness spread wider than that comes from other
// runnable work on the processor, queued wake-ups (32 runs on two
// processors wake 60 000 times a second): a margin held for it spins while
// that work waits, which makes every wake-up later still.
constexpr std::size_t punctual_rank = 3;  // of 32: the tenth most punctual
static_assert(punctual_rank < lateness_rank);
constexpr Nanos own_lateness_spread = 10 * nanos_per_us;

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
  // The first reading after the sleep already ended the poll: it lasted no
  // longer than that reading, but how much shorter is unknown. Read well
  // before the end that was expected, the poll was shorter than what was
  // learnt, which is then not to be trusted any more. Read about then or
  // later, it says nothing new: the polls of one delay differ by a count of
  // the counter or a pass of the loop, which the margin covers, and a late
  // wake-up meets such a poll already over; forgetting for that would make
  // the next polls spin whole.
  if (slept_ && latches_after_wake_ <= 1) {
    const std::optional<Nanos> expected = expected_length();
    const Nanos read_at = latches_after_wake_ == 1 ? last_ : woke_;
    if (expected && read_at <= first_ + *expected - base_margin) forget();
    return;
  }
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

Nanos CounterPollPlanner::margin() const { return margin_; }

CounterPollPlanner::CounterPollPlanner() : margin_(base_margin) {}

std::optional<Nanos> CounterPollPlanner::sleep_end(Nanos t, Nanos next_event) const {
  if (!active_ || masked_ || slept_) return std::nullopt;
  // Something of the machine's own is due first (a byte for the device):
  // it is met spinning, and the sleep comes after it.
  if (next_event - t < min_sleep) return std::nullopt;
  const std::optional<Nanos> length = expected_length();
  if (!length) return std::nullopt;
  const Nanos end = first_ + *length - margin();
  if (end - t < min_sleep) return std::nullopt;
  return end;
}

void CounterPollPlanner::slept(Nanos planned, Nanos woke) {
  slept_ = true;
  woke_ = woke;
  note_wakeup(planned, woke);
}

void CounterPollPlanner::note_wakeup(Nanos planned, Nanos woke) {
  lateness_[next_lateness_] = std::max<Nanos>(0, woke - planned);
  next_lateness_ = (next_lateness_ + 1) % lateness_.size();
  std::array<Nanos, lateness_window> sorted = lateness_;
  const auto rank = sorted.begin() + static_cast<std::ptrdiff_t>(lateness_rank);
  std::nth_element(sorted.begin(), rank, sorted.end());
  const auto punctual = sorted.begin() + static_cast<std::ptrdiff_t>(punctual_rank);
  std::nth_element(sorted.begin(), punctual, rank);
  const Nanos covered = std::min(*rank, *punctual + own_lateness_spread);
  margin_ = std::min(base_margin + covered, max_margin);
}

void CounterPollForesight::latched(Nanos t, bool masked, std::uint64_t handlers) {
  if (!active_) {
    active_ = true;
    masked_ = false;
    latches_ = 0;
    readings_after_jump_ = -1;
    first_ = t;
    last_ = t;
    interval_ = 0;
    loop_step_ = 0;
    step_ = 0;
  } else {
    const Nanos interval = handlers == handlers_ ? t - last_ : 0;
    if (interval != 0 && interval == interval_) loop_step_ = interval;
    step_ = interval != 0 && interval == loop_step_ ? interval : 0;
    interval_ = interval;
  }
  handlers_ = handlers;
  masked_ = masked_ || masked;
  ++latches_;
  if (readings_after_jump_ >= 0) ++readings_after_jump_;
  before_last_ = last_;
  last_ = t;
}

void CounterPollForesight::other_access() {
  if (!active_) return;
  active_ = false;
  if (masked_ || latches_ < 2) return;
  if (readings_after_jump_ == 1) {
    learnt_ = 0;
    next_ = 0;
    return;
  }
  // The reading before the last did not end the poll.
  going_[next_] = before_last_ - first_;
  next_ = (next_ + 1) % history_size;
  learnt_ = std::min(learnt_ + 1, history_size);
}

std::optional<Nanos> CounterPollForesight::still_going_at() const {
  if (learnt_ < history_needed) return std::nullopt;
  const auto used = going_.begin() + static_cast<std::ptrdiff_t>(learnt_);
  return *std::min_element(going_.begin(), used);
}

std::optional<Nanos> CounterPollForesight::jump_target(Nanos t, Nanos next_event) const {
  // Only a poll in its steady loop, whose next latch comes on its step.
  if (!active_ || masked_ || step_ == 0 || t != last_ + step_) return std::nullopt;
  const std::optional<Nanos> going = still_going_at();
  if (!going) return std::nullopt;
  // The counter counts in steps of its own, not of the loop's: a reading
  // that came just short of the end in one poll can be one count further on
  // in the next, at the same distance from its start.
  const Nanos limit = std::min(first_ + *going - margin_steps * step_, next_event);
  if (limit - t < 2 * step_) return std::nullopt;
  return t + (limit - t) / step_ * step_;
}

}  // namespace varnix::platform
