#pragma once
// The run sequence: from the console mode to the exit code. It owns the run:
// command line, banner, tick hook, link, input files, reset box, bootstrap,
// page selection, one operation, the closing steps and the end signal.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/cmdline.h"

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

// The first input file's name up to its first "." (searched in the whole
// text), followed by ".dmp".
std::string make_dump_file_name(std::string_view first_input_name);

// The whole run for argv[0..argc-1] (host options already taken off). Ends
// through platform::process_exit with 0 or 1; never returns.
[[noreturn]] void run_sequence(int argc, const char* const* argv);

// Back to the state at program start.
void run_records_reset();

}  // namespace varnix
