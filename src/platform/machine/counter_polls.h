#pragma once
// Busy-waits on counter 0 of the timer chip, as the real clock sees them, so
// that the machine can sleep through them instead of spinning.
//
// A delay timed on counter 0 passes yield points that do nothing but latch
// the counter and read it, until the count it waits for has gone by. The
// machine cannot see that count, but it sees how long each such poll lasted,
// and a program's polls come in few lengths: the shortest of the last ones
// says how long the next one will at least last. The machine sleeps until a
// margin before that and spins the rest, reading the counter as the program
// does, so the poll still ends at the very reading that the program's own
// test accepts. The margin follows how late the machine's own wake-ups have
// lately been.
//
// Polls made with interrupts off are left to spin and teach nothing: a
// program that masks interrupts around a measurement wants the processor to
// itself, and its polls are not the ones it repeats.

#include <array>
#include <cstddef>
#include <optional>

#include "platform/types/time.h"

namespace varnix::platform {

class CounterPollPlanner {
 public:
  static constexpr std::size_t lateness_window = 32;  // wake-ups the margin is taken from

  CounterPollPlanner();

  // The main flow latched counter 0 at `t`; `masked`: with interrupts off.
  void latched(Nanos t, bool masked);
  // The main flow passed any other yield point: a poll in progress is over.
  void other_access();
  // When a sleep that begins at `t` should end, or nullopt when the machine
  // must spin: no poll in progress, nothing learnt yet, already slept in
  // this poll, too little of the poll left to be worth a sleep, or the
  // machine's `next_event` (a tick, a byte due at the device) too close.
  std::optional<Nanos> sleep_end(Nanos t, Nanos next_event) const;
  // A sleep planned to end at `planned` was over at `woke`.
  void slept(Nanos planned, Nanos woke);

  // What it has learnt: the shortest recent poll, and the stretch it spins.
  std::optional<Nanos> expected_length() const;
  Nanos margin() const;

 private:
  static constexpr std::size_t history_size = 8;
  static constexpr std::size_t history_needed = 2;

  void finish_poll();
  void learn(Nanos length);
  void forget();

  // The poll in progress.
  bool active_ = false;
  bool masked_ = false;
  bool slept_ = false;
  int latches_ = 0;
  int latches_after_wake_ = 0;
  Nanos first_ = 0;
  Nanos last_ = 0;
  Nanos woke_ = 0;  // when the sleep in it was over

  std::array<Nanos, history_size> lengths_{};
  std::size_t learnt_ = 0;  // entries of lengths_ in use
  std::size_t next_ = 0;    // where the next length goes
  std::array<Nanos, lateness_window> lateness_{};
  std::size_t next_lateness_ = 0;
  Nanos margin_;
};

}  // namespace varnix::platform
