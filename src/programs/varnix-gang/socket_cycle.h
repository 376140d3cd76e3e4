#pragma once
// One socket of its own (--sockets=own): it waits for its start, runs its
// board (and the board's retries), shows the verdict until the board is
// taken out, and waits again. A socket starts on a key, or on its fixture's
// switch made steady; only a switch tells that a board was taken out, so a
// board left seated is never started twice.

#include <optional>

#include "platform/types/modem_status.h"
#include "platform/types/time.h"

namespace gang {

enum class SocketState {
  Waiting,  // for its start
  Running,  // its board's run, or a retry of it
  Shown,    // the verdict, until the board is taken out (or, on a key, the next start)
  Out,      // taken out of the session (--stop-after)
};

class SocketCycle {
 public:
  // `switched`: the socket starts on its switch; otherwise on a key.
  // `debounce` is how long the switch must hold before a change counts.
  SocketCycle(bool switched, varnix::platform::Nanos debounce)
      : switched_(switched), debounce_(debounce) {}

  enum class Event { None, Start, TakenOut };

  // The switch read at `now` (true: a board is seated). Start when a steady
  // seat finds the socket waiting; TakenOut when the board whose verdict is
  // shown leaves. A board pulled while it runs is out once its run ends,
  // even where another was seated meanwhile.
  Event switch_read(bool seated, varnix::platform::Nanos now);
  // A start typed for the socket: whether it starts a board (a waiting or
  // shown socket that starts on a key).
  bool key_start();
  // The board's run ended; `again`: a retry follows at once. TakenOut when
  // the board left while it ran.
  Event run_ended(bool again);
  // A waiting socket with a board seated already (one that came while the
  // last board's run went on): whether that board starts now, its switch
  // having nothing more to tell.
  bool start_seated();
  // No more boards in this socket.
  void take_out() { state_ = SocketState::Out; }

  SocketState state() const { return state_; }
  bool switched() const { return switched_; }
  bool seated() const { return debounce_.level(); }
  // The board that was started is still in its socket.
  bool board_in() const { return !switched_ || (debounce_.level() && !left_); }
  // When a change of the switch being watched would count.
  std::optional<varnix::platform::Nanos> settles_at() const { return debounce_.settles_at(); }

 private:
  bool switched_;
  varnix::platform::SwitchDebounce debounce_;
  SocketState state_ = SocketState::Waiting;
  bool left_ = false;  // the board running was taken out
};

}  // namespace gang
