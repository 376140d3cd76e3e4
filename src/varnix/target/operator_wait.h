#pragma once
// The waits that only the operator can end: a key after a failure, or ESC
// while a block is asked for again and again.

namespace varnix {

// Whether no one can end such a wait: no operator is at a keyboard (the input
// is no terminal, or it has ended), or the device behind the line has gone,
// so that there is nothing left to wait for.
bool operator_wait_cannot_end();

// The console's key wait (the key is not used); it passes at once when the
// wait cannot end.
void operator_key_wait();

}  // namespace varnix
