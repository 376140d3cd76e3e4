/*
 * Measures the processor time a minimal loop needs to send bytes at a fixed pace over a
 * pseudo-terminal. host_floor_row opens the terminal, forks a reader for the controller side, lets
 * paced_bytes write to the device side, and records wall and processor time around that loop
 * alone. note_host_floor then sets the resulting figure beside the write rows. The timer slack is
 * lowered for the loop and put back afterwards, since it belongs to the calling thread.
 */
#include "bench/host_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/child.h"

namespace varnix::bench {

namespace {

constexpr long long byte_pause_ns = 500'000;

long long monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// RUSAGE_THREAD leaves out the reader, which is a process of its own, and any other threads of
// this one.
double own_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return cpu_seconds(usage);
}

// The board's stand-in: reads whatever comes until the line closes.
pid_t start_reader(int controller, int device) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(device);
    char buffer[256];
    // The child closed its copy of the device, so once the parent closes the last one, read fails
    // and the loop ends.
    while (::read(controller, buffer, sizeof buffer) > 0) {
    }
    ::_exit(0);
  }
  return pid;
}

struct Pty {
  int controller = -1;
  int device = -1;
  ~Pty() {
    if (device >= 0) ::close(device);
    if (controller >= 0) ::close(controller);
  }
};

bool open_pty(Pty& pty) {
  pty.controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.controller < 0 || ::grantpt(pty.controller) != 0 || ::unlockpt(pty.controller) != 0)
    return false;
  // Non-blocking, because paced_bytes looks for input after each byte and none ever comes.
  pty.device = ::open(::ptsname(pty.controller), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (pty.device < 0) return false;
  termios raw{};
  if (::tcgetattr(pty.device, &raw) != 0) return false;
  ::cfmakeraw(&raw);
  return ::tcsetattr(pty.device, TCSANOW, &raw) == 0;
}

// One byte, one look for input, one sleep until the next byte's time: the
// least a host can do per byte at this pace.
void paced_bytes(int device, long bytes) {
  const long long start = monotonic_ns();
  const unsigned char byte = 0x55;
  unsigned char input[64];
  for (long i = 0; i < bytes; ++i) {
    if (::write(device, &byte, 1) != 1) return;
    [[maybe_unused]] const ssize_t n = ::read(device, input, sizeof input);
    // Each deadline is counted from start, so a late wake-up does not push the later ones back:
    // 620 us after start, the second byte's deadline of 1000 us leaves 380 us.
    const long long left = start + (i + 1) * byte_pause_ns - monotonic_ns();
    // When behind the grid, the next byte goes out at once to catch up.
    if (left <= 0) continue;
    timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                     static_cast<long>(left % 1'000'000'000)};
    ::ppoll(nullptr, 0, &timeout, nullptr);
  }
}

}  // namespace

Row host_floor_row(long bytes) {
  Row row;
  row.scenario = host_floor_scenario;
  row.clock = "real";
  row.bytes = bytes;
  // The time the pace alone takes: 16384 bytes at 500 us are 8.192 s.
  row.minimum_s = static_cast<double>(bytes) * static_cast<double>(byte_pause_ns) / 1e9;
  Pty pty;
  if (!open_pty(pty)) {
    row.note = "no pseudo-terminal";
    return row;
  }
  const pid_t reader = start_reader(pty.controller, pty.device);
  if (reader < 0) {
    row.note = "cannot start the reader";
    return row;
  }
  // The timer as precise as VARNIX asks for its own.
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const double cpu_before = own_cpu_s();
  const long long started = monotonic_ns();
  paced_bytes(pty.device, bytes);
  const double wall = static_cast<double>(monotonic_ns() - started) / 1e9;
  const double cpu = own_cpu_s() - cpu_before;
  if (slack > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
  ::close(pty.device);
  // Already closed above; -1 keeps Pty's destructor from closing the number again.
  pty.device = -1;
  ::kill(reader, SIGTERM);
  ::waitpid(reader, nullptr, 0);
  row.duration_s = row.wall_s = wall;
  row.cpu_per_s = cpu / wall;
  return row;
}

void note_host_floor(std::vector<Row>& rows, const Row& floor) {
  // Without a positive floor there is nothing to divide by.
  if (!floor.cpu_per_s || *floor.cpu_per_s <= 0) return;
  for (Row& row : rows) {
    const bool alone = row.scenario == "write 16 KiB" || row.scenario == "write 16 KiB, no trace";
    if (!alone || row.clock != "real" || !row.cpu_per_s) continue;
    char text[96];
    std::snprintf(text, sizeof text, "CPU %.2f x the host floor's (%.3f)",
                  *row.cpu_per_s / *floor.cpu_per_s, *floor.cpu_per_s);
    // Added after any note already there. A row at 0.030 against a floor of 0.010 gets "CPU 3.00 x
    // the host floor's (0.010)".
    row.note += (row.note.empty() ? "" : "; ") + std::string(text);
  }
}

}  // namespace varnix::bench
