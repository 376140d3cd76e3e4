#pragma once
// The host's own floor for a write's processor time: a lean loop that does
// only what a write must do per data byte, on a pseudo-terminal with a reader
// at its other end: one write, one look for input, one sleep to the next
// byte's time on a fixed grid. What VARNIX takes per second of a write is
// measured beside it, since a system call and a wake-up cost what the host
// makes them cost (on a virtual machine, several times a bare one's).

#include "bench/report.h"

namespace varnix::bench {

constexpr const char* host_floor_scenario = "host floor: a byte every 500 us on a pty";

// The loop for `bytes` bytes; the row's note says what went wrong, if it did.
Row host_floor_row(long bytes);

// Notes on the rows of a 16 KiB write alone how their processor time
// compares with the floor's.
void note_host_floor(std::vector<Row>& rows, const Row& floor);

}  // namespace varnix::bench
