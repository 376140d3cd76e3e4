/*
 * Moves a socket between waiting, running and shown as its switch, a typed start or the end of a
 * run allows.
 */
#include "programs/varnix-gang/socket_cycle.h"

namespace gang {

SocketCycle::Event SocketCycle::switch_read(bool seated, varnix::platform::Nanos now) {
  if (!switched_ || !debounce_.sample(seated, now)) return Event::None;
  if (debounce_.level()) {
    if (state_ != SocketState::Waiting) return Event::None;
    state_ = SocketState::Running;
    return Event::Start;
  }
  // The run goes on, so the removal is only noted here; run_ended reports it as TakenOut. A retry
  // keeps the note.
  if (state_ == SocketState::Running) left_ = true;
  if (state_ != SocketState::Shown) return Event::None;
  state_ = SocketState::Waiting;
  return Event::TakenOut;
}

bool SocketCycle::key_start() {
  if (switched_ || (state_ != SocketState::Waiting && state_ != SocketState::Shown)) return false;
  state_ = SocketState::Running;
  return true;
}

bool SocketCycle::start_seated() {
  if (!switched_ || state_ != SocketState::Waiting || !debounce_.level()) return false;
  state_ = SocketState::Running;
  return true;
}

SocketCycle::Event SocketCycle::run_ended(bool again) {
  if (state_ != SocketState::Running) return Event::None;
  if (again) return Event::None;
  // The level alone is not enough: with a board pulled and another seated during the run it reads
  // seated again, and only left_ tells that the first is gone.
  if (switched_ && (left_ || !debounce_.level())) {
    left_ = false;
    state_ = SocketState::Waiting;
    return Event::TakenOut;
  }
  state_ = SocketState::Shown;
  return Event::None;
}

}  // namespace gang
