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
#include <cstdint>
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
  // Any other sleep on the timer alone that ran its time: how late it woke
  // counts towards the margin as well.
  void note_wakeup(Nanos planned, Nanos woke);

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

// The same polls on the virtual clock, where the machine need not sleep
// through them but can jump over them.
//
// On the virtual clock a poll's readings fall on a fixed step (the port
// cycles of one pass of the program's loop) as long as nothing of the
// machine's own happens between them: no tick, no byte at the UART, no
// interrupt handler. So the machine can foresee every reading up to its next
// event, and the program's test on the counter, once true, stays true: a
// poll that has not ended by the readings the recent polls had not ended by
// either goes on at least that long. The machine moves the next latch
// straight to the last reading of the step before both, less a margin for the
// counter's phase, and the program reads there what it would have read had
// it passed every reading in between. It is never moved onto the reading that
// ends the poll, so every reading the program acts on, and every time it
// measures, is the one it would have seen stepping.
class CounterPollForesight {
 public:
  // The main flow latched counter 0 at `t`; `masked`: with interrupts off;
  // `handlers`: how many interrupt handlers have run so far.
  void latched(Nanos t, bool masked, std::uint64_t handlers);
  // The main flow passed any other yield point: a poll in progress is over.
  void other_access();
  // Where the latch about to be made at `t` may move to, on the poll's own
  // step and no later than `next_event`, the first time something of the
  // machine's own is due; nullopt: it stays at `t`.
  std::optional<Nanos> jump_target(Nanos t, Nanos next_event) const;
  // The latch was moved: a poll that ends on the very reading it was moved
  // to may have ended sooner, so what was learnt goes.
  void jumped() { readings_after_jump_ = 0; }

  // The reading that the recent polls had not yet ended by, from their start.
  std::optional<Nanos> still_going_at() const;

 private:
  static constexpr std::size_t history_size = 8;
  static constexpr std::size_t history_needed = 2;
  // One step is more than the counter's phase can make up (two counts).
  static constexpr int margin_steps = 1;

  bool active_ = false;
  bool masked_ = false;
  int latches_ = 0;
  int readings_after_jump_ = -1;  // -1: not moved in this poll
  Nanos first_ = 0;
  Nanos last_ = 0;
  Nanos before_last_ = 0;
  Nanos interval_ = 0;  // between the last two latches, 0 when a handler ran in it
  // The loop's step once two clean intervals agreed; after a handler one
  // clean interval of the same length shows the loop going on.
  Nanos loop_step_ = 0;
  Nanos step_ = 0;  // the loop's step when the last interval was one
  std::uint64_t handlers_ = 0;

  std::array<Nanos, history_size> going_{};
  std::size_t learnt_ = 0;
  std::size_t next_ = 0;
};

}  // namespace varnix::platform
