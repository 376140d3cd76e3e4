#pragma once
// The virtual PC behind platform.h: one thread, hardware that happens only at
// yield points (every platform call and cpu_relax()).
//
// Owners: the run sequence builds one Machine for the process; every test
// builds a fresh one. MachineBinding makes a machine the one that the
// platform calls act on, for its lifetime.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/line_backend.h"
#include "platform/types/line_settings.h"
#include "platform/types/progress_step.h"
#include "platform/types/time.h"

namespace varnix::platform {

class MachineCore;

class Console;
class FileTable;

struct MachineConfig {
  ClockKind clock = ClockKind::Virtual;
  // true: the console renders to the process's stdout and keys come from its
  // stdin (a terminal is put into no-echo, non-canonical mode for the run);
  // false: the screen and the keyboard are reached only through this API.
  bool host_io = false;
  // With host_io: the console renders to stderr instead, so that stdout
  // carries only what the program writes to its standard output.
  bool console_to_stderr = false;
  // The character set of the console's host output (UTF-8, or one the host
  // can convert to).
  std::string charset = "UTF-8";
  // Screen size; 0 means the terminal's size when stdout is a terminal, else 80x25.
  int screen_columns = 0;
  int screen_rows = 0;
  // Directory that relative file names are resolved in; empty = the current one.
  std::filesystem::path directory;
  // Far memory available to memory_alloc; negative = no limit of our own.
  std::int64_t memory_limit = -1;
  // Virtual clock: true passes every reading of a poll on counter 0 instead
  // of jumping over those the machine can foresee (what the jumps are held
  // against).
  bool step_counter_polls = false;
};

struct ToneEvent {
  Nanos time;
  std::uint16_t hz;  // 0 = tone off
};

// Hears each platform::progress_mark of the run.
using ProgressListener = std::function<void(ProgressStep, std::int64_t done, std::int64_t total)>;

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- wiring
  // Puts a UART at COM(index + 1)'s standard base and interrupt line, wired
  // to `backend`, and enters its base in the BIOS serial-port table.
  void attach_serial(int index, std::unique_ptr<LineBackend> backend);
  LineBackend* serial_backend(int index) const;
  // The line format that the program set on COM(index + 1)'s UART; empty
  // where no UART is.
  std::optional<LineSettings> serial_line_settings(int index) const;
  // The host's ear for the run's progress; none by default.
  void on_progress(ProgressListener listener);

  // ---- time
  Nanos now() const;
  ClockKind clock() const;
  // Lets machine time run to `target` (the host's own pause inside a run:
  // ticks, line traffic and keys go on meanwhile).
  void run_until(Nanos target);
  // The same, ended early when ESC comes from the keyboard; false then.
  bool run_until_unless_escape(Nanos target);

  // ---- keyboard (tests, and the host's stdin when host_io is on)
  void push_key(std::uint8_t code);  // into the BIOS ring now
  void push_keys(std::string_view codes);
  void schedule_key(Nanos at, std::uint8_t code);  // into the ring at machine time `at`
  // No more keys will come: a key_read on an empty ring returns ESC.
  void end_input();
  // A key_read has answered ESC because no key could come any more.
  bool input_ran_out() const;
  // An ESC key came from the input and was read (not one made for want of input).
  bool escape_taken() const;
  // A key read would not answer ESC for want of input: a key is in the ring,
  // on its way, or can come from the host's input that goes on.
  bool keys_can_come() const;
  // How often the processor has taken an interrupt on the 8259's `line`
  // (0..7) since the machine started.
  std::uint32_t interrupts_taken(int line) const;

  // ---- what a test looks at
  std::string screen_text() const;        // rows as UTF-8, trailing blanks cut, joined by '\n'
  std::string screen_row(int row) const;  // 1-based row, UTF-8, trailing blanks cut
  std::uint8_t screen_char(int column, int row) const;  // CP866 code at a cell
  int screen_columns() const;
  int screen_rows() const;
  const std::vector<ToneEvent>& speaker_log() const;
  // Every host_report() of the run, in order.
  const std::vector<std::string>& host_reports() const;
  void set_memory_limit(std::int64_t bytes);

  // ---- inside the platform: what platform.h's calls are built from
  void yield();  // one yield point: clock, ticks, line traffic, interrupts
  void relax();  // cpu_relax(): on the virtual clock, jump to the next event
  Console& console();
  FileTable& files();

  MachineCore& core() { return *core_; }

 private:
  std::unique_ptr<MachineCore> core_;
};

// The machine that platform.h's calls act on; aborts with a message when none is bound.
Machine& bound_machine();

// Binds the platform calls to `machine` while it lives.
class MachineBinding {
 public:
  explicit MachineBinding(Machine& machine);
  ~MachineBinding();
  MachineBinding(const MachineBinding&) = delete;
  MachineBinding& operator=(const MachineBinding&) = delete;

 private:
  Machine* previous_;
};

}  // namespace varnix::platform
