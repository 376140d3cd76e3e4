#pragma once
// What an interrupt vector holds.

namespace varnix::platform {

// A hardware or software interrupt handler. It runs with interrupts off and
// returns as from IRET.
using InterruptHandler = void (*)();

}  // namespace varnix::platform
