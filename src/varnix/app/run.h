#pragma once
// The run sequence: from the console mode to the exit code. It owns the run:
// command line, banner, tick hook, link, input files, reset box, bootstrap,
// page selection, one operation, the closing steps and the end signal.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "varnix/app/cmdline.h"

namespace varnix {

// The run's exit code: 1 until the chosen operation reports success.
extern std::int16_t outcome;
// irq and quiet from the command line.
extern RunValues run_values;

constexpr std::uint16_t beep_hz = 500;
constexpr std::uint16_t beep_ms = 100;
constexpr std::uint16_t success_pause_ms = 100;
constexpr std::uint16_t failure_pause_ms = 200;
constexpr int failure_groups = 3;
constexpr int beeps_per_failure_group = 3;

// One 500 Hz tone of 100 ms.
void beep();

// The first input file's name without its extension (up to the first "." of
// the name itself, its directory kept), followed by ".dmp".
std::string make_dump_file_name(std::string_view first_input_name);

// The steps of a run at which the host can say more than the console does.
enum class RunStage {
  ResetPrompt,  // the reset box and its key
  Bootstrap,    // the probe, the loader upload and its start
  Operation,    // the write or the read-back
};

// Every step of a run, for the time each takes.
enum class RunPhase {
  Link,         // the port opened
  Load,         // the input files read into the image (a write only)
  ResetPrompt,  // the reset box and its key
  Bootstrap,    // the probe, the loader upload and its start
  Operation,    // the write or the read-back
  Closing,      // the link closed, the tick hook removed, the end signal
};

// What the host adds around VARNIX's own steps; each may be left empty.
struct RunHost {
  // Once the command line is read and before the tick hook and the link: the
  // host checks that the port can work, and ends the run (process_exit) when
  // it cannot.
  std::function<void()> before_link;
  std::function<void(RunStage)> stage_begins;
  // Each step as it begins; it lasts until the next one begins or the run ends.
  std::function<void(RunPhase)> phase_begins;
  // The stage failed; its console words are out already.
  std::function<void(RunStage)> stage_failed;
};

// The whole run for argv[0..argc-1] (host options already taken off). Ends
// through platform::process_exit with 0 or 1 (or the host's own code from
// before_link); never returns.
[[noreturn]] void run_sequence(int argc, const char* const* argv, const RunHost& host = {});

// Back to the state at program start.
void run_records_reset();

}  // namespace varnix
