#pragma once
// The run sequence: from the console mode to the exit code. It owns the run:
// command line, banner, tick hook, link, input files, reset box, bootstrap,
// page selection, one operation, the closing steps and the end signal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnix/app/cmdline.h"
#include "varnix/settings/run_choices.h"
#include "varnix/settings/run_notes.h"
#include "varnix/target/flash_verify.h"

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

// What the command line decided, once it is read: the host's view of the run
// it is about to host.
struct RunPlan {
  int port_index = 1;  // 0..3, -1 from -pa; once the link is open, the port it opened
  bool read_mode = false;
  bool no_bootstrap = false;
  bool one_wire = true;
  std::int16_t irq = -1;  // the interrupt line -p gave; -1: the port's own
  bool dump_after_write = false;
  // The command line was read whole and the run went on to its files (the
  // dump file's name is made then); false when it ended at an option or
  // for want of an input file.
  bool read_whole = false;
  std::vector<std::string> inputs;           // the input files' names as given
  std::optional<std::string> loader_file;    // the secondary loader, when it is uploaded
  std::optional<std::string> output_file;    // the read-back file, or the dump after a write
  std::optional<std::string> missing_input;  // the input file, as given, that was not there
  bool quiet = false;                        // -q: no end beeps
  bool verbose = true;                       // not -m

  bool operator==(const RunPlan&) const = default;
};

// What the host adds around VARNIX's own steps; each may be left empty.
struct RunHost {
  // Once the command line is read and before the tick hook and the link: the
  // host checks that the port and the files can work, and ends the run
  // (process_exit) when they cannot.
  std::function<void(const RunPlan&)> before_link;
  // The link is open on COM(port_index + 1).
  std::function<void(int port_index)> link_opened;
  std::function<void(RunStage)> stage_begins;
  // Each step as it begins; it lasts until the next one begins or the run ends.
  std::function<void(RunPhase)> phase_begins;
  // The stage failed; its console words are out already.
  std::function<void(RunStage)> stage_failed;
  // The write is about to begin with this image (65535 bytes, FFh where
  // nothing was loaded); the write releases it.
  std::function<void(const std::uint8_t* image)> write_begins;
  // The operation succeeded, having read or written `bytes` (a compare,
  // which writes nothing, does not say).
  std::function<void(std::uint32_t bytes)> operation_done;
  // The command line is read, before the banner: what VARNIX's reader took
  // otherwise than it was written (run_notes.command_line) is the host's to
  // tell; it may end the run here (process_exit).
  std::function<void(const RunNotes&)> command_line_read;
  // Before each input file is read into the image: its place in the list
  // and the image so far (nullptr until a file made it). The host may end
  // the run here (process_exit); false fails it, before the reset box.
  std::function<bool(std::size_t index, const std::uint8_t* image)> input_begins;
  // The input files are in the image: what the write cannot program
  // (run_notes.input). false fails the run before the reset box.
  std::function<bool(const RunNotes&)> input_read;
};

// One run as the host hands it over: VARNIX's own arguments (argv[0] first,
// host options already taken off), the host's choices and its hooks.
struct RunRequest {
  std::vector<std::string> args;
  RunChoices choices;
  RunHost host;
};

// What the host learns when the run is over.
struct RunOutcome {
  int exit_code = 1;
  // Empty when there was no command line to read (the usage text).
  std::optional<RunPlan> plan;
  // What the command line and the input readers took otherwise than written.
  RunNotes notes;
  // The check after the write, when it ran.
  std::optional<VerifyResult> verify;
  // The bytes read or written, once the operation succeeded.
  std::optional<std::uint32_t> bytes;
};

// The whole run, from the command line to the exit code.
RunOutcome run_varnix(const RunRequest& request);

// VARNIX's command line read as a run reads it, and nothing run: for a host
// that starts many runs and must know beforehand what each would do. The
// files are looked up through the bound machine, as the run looks them up.
struct PlanReading {
  // 0, or the exit code with which the reading itself ends the run (the
  // usage text, a file that is not there, no input file).
  int exit_code = 0;
  std::optional<RunPlan> plan;  // once the command line was read whole
  RunNotes notes;               // what the reader took otherwise than written
};
PlanReading read_run_plan(const std::vector<std::string>& args);

// The whole run for argv[0..argc-1] (host options already taken off). Ends
// through platform::process_exit with 0 or 1 (or the host's own code from
// before_link); never returns.
[[noreturn]] void run_sequence(int argc, const char* const* argv, const RunHost& host = {});

// Back to the state at program start.
void run_records_reset();

}  // namespace varnix
