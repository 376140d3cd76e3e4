// The Machine's public face: wiring, keyboard and screen access for tests,
// and the binding of platform.h's calls to one machine.

#include "platform/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/machine/machine_core.h"

namespace varnix::platform {

namespace {

// The PC this program runs on: the one piece of process-wide state of the
// platform, set only by MachineBinding.
Machine* bound = nullptr;

// What vector 1Ch holds until a program hooks it: the BIOS's bare IRET.
void bios_user_tick() {}

// A handler in the vector table gets no argument, so it finds its machine through the binding: one
// must be bound whenever ticks are delivered, or bound_machine() aborts the process.
void bios_timer_handler() { bound_machine().core().bios_timer_interrupt(); }

ConsoleSetup console_setup(const MachineConfig& config) {
  ConsoleSetup setup;
  setup.columns = config.screen_columns;
  setup.rows = config.screen_rows;
  setup.host_output = config.host_io;
  // Without the flag the descriptor stays at ConsoleSetup's own default.
  if (config.console_to_stderr) setup.output_fd = 2;
  setup.charset = config.charset;
  return setup;
}

// An empty setting is resolved once, when the core is built, so a later change of the process's
// directory does not move it.
std::filesystem::path file_directory(const MachineConfig& config) {
  return config.directory.empty() ? std::filesystem::current_path() : config.directory;
}

}  // namespace

Machine* bound_machine_or_null() { return bound; }

Machine& bound_machine() {
  if (bound == nullptr) {
    std::fputs("varnix: a platform call was made with no machine bound (MachineBinding)\n", stderr);
    std::abort();
  }
  return *bound;
}

// The old binding is saved before the new one is set, so bindings nest: with A bound, binding B
// and leaving that scope brings A back. They must end in the reverse order of their making.
MachineBinding::MachineBinding(Machine& machine) : previous_(bound) { bound = &machine; }
MachineBinding::~MachineBinding() { bound = previous_; }

// Members initialise in the order the class declares them, so clock and memory read machine_config
// before config takes it by move. Declared ahead of them, config would leave them reading a
// moved-from object. The body must use config, not the parameter.
MachineCore::MachineCore(Machine& machine, MachineConfig machine_config)
    : clock(machine_config.clock),
      memory(machine_config.memory_limit),
      owner(machine),
      config(std::move(machine_config)) {
  if (!clock.is_virtual()) precise_wakeups.emplace();
  vectors[timer_vector] = bios_timer_handler;
  vectors[bios::user_tick_vector] = bios_user_tick;
  if (config.host_io) {
    keyboard.attach_terminal(std::make_unique<HostTerminal>());
    HostTerminal::install_signal_handlers();
  }
  screen = std::make_unique<Console>(console_setup(config));
  // Capturing this is sound because the core can be neither copied nor moved.
  file_table = std::make_unique<FileTable>(
      file_directory(config), [this](std::string_view message) { host_report(message); });
}

// Indexes both tables unchecked, so the caller must pass a valid index, as Machine::attach_serial
// does. A second call for the same index replaces the earlier UART.
void MachineCore::attach_uart(int index, std::unique_ptr<LineBackend> backend) {
  const ComWiring& wiring = com_wiring[static_cast<std::size_t>(index)];
  uarts[static_cast<std::size_t>(index)] =
      std::make_unique<Uart>(std::move(backend), IrqLine(pic, wiring.irq_line));
  bios.set_serial_base(index, wiring.base);
}

Machine::Machine(MachineConfig config)
    : core_(std::make_unique<MachineCore>(*this, std::move(config))) {}

// Defined here, where MachineCore is complete, as the unique_ptr needs. The body runs before core_
// is destroyed, so the machine is unbound before its devices go.
Machine::~Machine() {
  if (bound == this) bound = nullptr;  // a binding that outlives its machine binds nothing
}

void Machine::attach_serial(int index, std::unique_ptr<LineBackend> backend) {
  // Wiring a port that does not exist throws, while the two queries below answer a bad index like
  // an empty port.
  if (index < 0 || index >= static_cast<int>(com_wiring.size()))
    throw std::out_of_range("attach_serial: COM index must be 0..3");
  core_->attach_uart(index, std::move(backend));
}

void Machine::on_progress(ProgressListener listener) {
  core_->progress_listener = std::move(listener);
}

LineBackend* Machine::serial_backend(int index) const {
  if (index < 0 || index >= static_cast<int>(com_wiring.size())) return nullptr;
  const auto& uart = core_->uarts[static_cast<std::size_t>(index)];
  return uart ? &uart->backend() : nullptr;
}

std::optional<LineSettings> Machine::serial_line_settings(int index) const {
  if (index < 0 || index >= static_cast<int>(com_wiring.size())) return std::nullopt;
  const auto& uart = core_->uarts[static_cast<std::size_t>(index)];
  if (!uart) return std::nullopt;
  return uart->line_settings();
}

Nanos Machine::now() const { return core_->now(); }
ClockKind Machine::clock() const { return core_->clock.kind(); }

void Machine::run_until(Nanos target) {
  // One yield point passes first, even when `target` has already gone by.
  core_->yield();
  core_->run_until(target);
}
bool Machine::run_until_unless_escape(Nanos target) {
  core_->yield();
  return core_->run_until(target, true);
}

void Machine::push_key(std::uint8_t code) { core_->put_key(code); }
void Machine::push_keys(std::string_view codes) {
  // Each byte is one key code, with no decoding. The cast keeps codes above 127 intact where char
  // is signed: -113 becomes 0x8F.
  for (char c : codes) core_->put_key(static_cast<std::uint8_t>(c));
}
void Machine::schedule_key(Nanos at, std::uint8_t code) { core_->keyboard.schedule(at, code); }
void Machine::end_input() { core_->keyboard.end_input(); }
bool Machine::input_ran_out() const { return core_->keyboard.ran_out(); }

bool Machine::escape_taken() const { return core_->keyboard.escape_taken(); }
bool Machine::keys_can_come() const {
  // The keyboard does not look into the ring here, so a key already delivered must be asked for
  // separately.
  return !core_->bios.key_ring_empty() || core_->keyboard.keys_can_come();
}
std::uint32_t Machine::interrupts_taken(int line) const {
  // at() throws for a line outside the table; -1 turns into a huge index and throws too.
  return core_->interrupts_taken.at(static_cast<std::size_t>(line));
}

std::string Machine::screen_text() const { return core_->screen->text(); }
std::string Machine::screen_row(int row) const { return core_->screen->row_text(row); }
std::uint8_t Machine::screen_char(int column, int row) const {
  return core_->screen->char_at(column, row);
}
int Machine::screen_columns() const { return core_->screen->columns(); }
int Machine::screen_rows() const { return core_->screen->rows(); }
// A reference to the live log: it grows as the machine runs, so references to its elements may not
// outlast the next tone.
const std::vector<ToneEvent>& Machine::speaker_log() const { return core_->tones; }
const std::vector<std::string>& Machine::host_reports() const { return core_->host_reports; }
void Machine::set_memory_limit(std::int64_t bytes) { core_->memory.set_limit(bytes); }

void Machine::yield() { core_->yield(); }
void Machine::relax() { core_->relax(); }
Console& Machine::console() { return *core_->screen; }
FileTable& Machine::files() { return *core_->file_table; }

}  // namespace varnix::platform
