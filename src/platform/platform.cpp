// platform.h's calls: each is a yield point of the bound machine, then the
// service itself.

#include "platform/platform.h"

#include "platform/host/native_file.h"
#include "platform/machine/machine_core.h"

namespace varnix::platform {

namespace {
MachineCore& pc() { return bound_machine().core(); }
}  // namespace

// The core yields by itself, and for counter 0 in a way that keeps a poll going. A plain yield()
// added here would end that poll.
std::uint8_t port_in(std::uint16_t port) { return pc().port_in(port); }
void port_out(std::uint16_t port, std::uint8_t value) { pc().port_out(port, value); }

void interrupts_off() { pc().set_interrupt_flag(false); }
// A request latched while interrupts were off is dispatched before this returns, so its handler
// has already run when the caller goes on.
void interrupts_on() { pc().set_interrupt_flag(true); }

InterruptHandler vector_get(std::uint8_t number) {
  MachineCore& m = pc();
  m.yield();
  return m.vectors[number];
}

void vector_set(std::uint8_t number, InterruptHandler handler) {
  MachineCore& m = pc();
  // An interrupt that is deliverable now still runs the old handler; the new one is in place only
  // after this yield.
  m.yield();
  m.vectors[number] = handler;
}

std::uint16_t bios_read_word(std::uint16_t offset) {
  MachineCore& m = pc();
  m.yield();
  return m.bios.word(offset);
}

std::uint32_t bios_read_dword(std::uint16_t offset) {
  MachineCore& m = pc();
  // One yield covers all four bytes. Two bios_read_word calls would have a second yield between
  // the halves, where a tick handler could change the value.
  m.yield();
  return m.bios.dword(offset);
}

void cpu_relax() { pc().relax(); }

// ---------------------------------------------------------------- console

namespace {
// The yield comes before the output, so handlers due now run first, and a stop request thrown from
// it leaves the text unprinted.
Console& console_after_yield() {
  MachineCore& m = pc();
  m.yield();
  return *m.screen;
}
FileTable& files_after_yield() {
  MachineCore& m = pc();
  m.yield();
  return *m.file_table;
}
}  // namespace

void console_vprint(std::string_view format, std::initializer_list<PrintArg> args) {
  console_after_yield().print(format, args);
}
void console_put_line(std::string_view text) { console_after_yield().put_line(text); }
void console_put_char(std::uint8_t cp866) { console_after_yield().put_char(cp866); }
int console_cursor_column() { return console_after_yield().column(); }
int console_cursor_row() { return console_after_yield().row(); }
void console_goto(int column, int row) { console_after_yield().go_to(column, row); }
void console_use_bios_output() { pc().yield(); }

// ------------------------------------------------------- keyboard, speaker

std::uint8_t key_read() { return pc().key_read(); }
bool key_can_come() { return pc().operator_keys_can_come(); }
// Only asks the devices and lets no time pass, so a loop waiting on it must also call cpu_relax().
bool serial_line_lost() { return pc().line_lost(); }
void progress_mark(ProgressStep step, std::int64_t done, std::int64_t total) {
  const auto& listener = pc().progress_listener;
  if (listener) listener(step, done, total);
}

void speaker_tone_on(std::uint16_t hz) { pc().tone(hz); }
// Silence is logged as a tone of 0 Hz, which rings no bell.
void speaker_tone_off() { pc().tone(0); }
// Widened before multiplying: 65535 ms is 65,535,000,000 ns, more than 32 bits hold.
void delay_ms(std::uint16_t ms) { pc().delay(static_cast<Nanos>(ms) * nanos_per_ms); }

// ------------------------------------------------------------ host's words

void host_report(std::string_view message) {
  MachineCore& m = pc();
  // The core's host_report does not yield, unlike its tone and memory_alloc, so the yield point is
  // here.
  m.yield();
  m.host_report(message);
}

// ------------------------------------------------------------------ files

bool file_exists(std::string_view name) { return files_after_yield().exists(name); }
bool host_paths_begin_with_slash() { return native_file::paths_begin_with_slash(); }
FileHandle file_open(std::string_view name, FileAccess access, FileMode mode, bool truncate) {
  return files_after_yield().open(name, access, mode, truncate);
}
FileHandle file_create(std::string_view name) { return files_after_yield().create(name); }
void file_report_failure() {
  const std::string why = files_after_yield().last_failure();
  if (!why.empty()) pc().host_report("cannot open " + why);
}
std::uint32_t file_size(FileHandle handle) { return files_after_yield().size(handle); }
std::int32_t file_read(FileHandle handle, void* buffer, std::uint16_t count) {
  return files_after_yield().read(handle, buffer, count);
}
std::int32_t file_write(FileHandle handle, const void* buffer, std::uint16_t count) {
  return files_after_yield().write(handle, buffer, count);
}
void file_seek(FileHandle handle, std::uint32_t offset) {
  files_after_yield().seek(handle, offset);
}
void file_close(FileHandle handle) { files_after_yield().close(handle); }
FileHandle output_create(std::string_view name) { return files_after_yield().create_output(name); }
FileHandle output_standard() { return files_after_yield().create_standard_output(); }
bool output_commit(FileHandle handle) { return files_after_yield().commit_output(handle); }
void output_discard(FileHandle handle) { files_after_yield().discard_output(handle); }

// ----------------------------------------------------------------- memory

void* memory_alloc(std::uint32_t bytes) { return pc().memory_alloc(bytes); }
void memory_release(void* block) { pc().memory_release(block); }
std::int32_t memory_free_bytes() {
  MachineCore& m = pc();
  m.yield();
  return m.memory_free_bytes();
}

// Throws instead of calling exit(), so that unwinding to the catcher runs the destructors that
// close files, discard uncommitted output and release memory blocks. A stop request seen at a
// yield point leaves by the same exception, with code 1.
void process_exit(int code) { throw ProcessExit{code}; }

}  // namespace varnix::platform
