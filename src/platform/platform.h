#pragma once
// The one interface VARNIX sees: the host services (console, keyboard,
// speaker, delays, files, memory, exit) and the PC hardware primitives (I/O
// ports, interrupt flag, vectors, BIOS data area). Every call is a yield point
// of the virtual PC: timer ticks, line traffic and interrupts happen inside
// these calls, never elsewhere.
//
// The calls act on the machine bound with MachineBinding (machine.h).

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/types/bios_layout.h"
#include "platform/types/file_types.h"
#include "platform/types/interrupt_handler.h"
#include "platform/types/key_codes.h"
#include "platform/types/print_arg.h"
#include "platform/types/process_exit.h"
#include "platform/types/progress_step.h"

namespace varnix::platform {

// ---------------------------------------------------------------- hardware

std::uint8_t port_in(std::uint16_t port);
void port_out(std::uint16_t port, std::uint8_t value);

void interrupts_off();  // CLI
void interrupts_on();   // STI

InterruptHandler vector_get(std::uint8_t number);  // may be null
void vector_set(std::uint8_t number, InterruptHandler handler);

// BIOS data area, segment 0040h, read only. Each read is one access.
std::uint16_t bios_read_word(std::uint16_t offset);
std::uint32_t bios_read_dword(std::uint16_t offset);

// The PAUSE of a busy-wait: every pass of a polling loop calls it. On the
// virtual clock it moves time on to the next thing that will happen.
void cpu_relax();

// ----------------------------------------------------------------- console

// Formatted print at the cursor. `format` and %s texts are UTF-8; they are
// shown in code page 866. Conversions: %s %c %d %u %x %X %ld %lu %lx %02x
// %04x %04X %02hX %.2f %0.2f (flags, width and precision as in printf).
void console_vprint(std::string_view format, std::initializer_list<PrintArg> args);
template <class... Args>
void console_print(std::string_view format, const Args&... args) {
  console_vprint(format, {PrintArg(args)...});
}
// The text (UTF-8), then a line break.
void console_put_line(std::string_view text);
// One code page 866 character at the cursor, shown as its glyph (FEh is a
// filled square, 04h a diamond); the cursor moves one column on.
void console_put_char(std::uint8_t cp866);
// 1-based cursor position on the text screen.
int console_cursor_column();
int console_cursor_row();
void console_goto(int column, int row);
// Character output at the cursor goes through the video BIOS (the run
// sequence's first step). Kept for its place in the run; output is the same.
void console_use_bios_output();

// ---------------------------------------------------------------- keyboard

// Waits for one key and takes it out of the BIOS keyboard ring, without echo.
// When no key can ever come (the input has ended), it returns ESC.
std::uint8_t key_read();
// Whether an operator can still press a key: false once the input has ended
// or when it is no terminal (a script's pipe, a file), so that a wait only a
// key could end would last for ever.
bool key_can_come();

// Whether the device behind a serial port has gone for good (unplugged, hung
// up): then nothing more will ever arrive on the line.
bool serial_line_lost();

// How far a step of the run has come: `done` of `total` bytes (0 of 0 for a
// step without a bar). Only the host hears it: it is no yield point and
// leaves the console as it is.
void progress_mark(ProgressStep step, std::int64_t done, std::int64_t total);

// ----------------------------------------------------------- speaker, time

void speaker_tone_on(std::uint16_t hz);
void speaker_tone_off();
// Waits at least `ms` milliseconds; the machine goes on running meanwhile.
void delay_ms(std::uint16_t ms);

// ------------------------------------------------------------------- files

// DOS-style names: "\" and "/" separate directories, a drive letter is
// dropped, and a name that does not exist as typed is looked up
// case-insensitively one directory level at a time.

bool file_exists(std::string_view name);
// Whether the host's own paths from the root begin with "/", so that an
// argument written so may be a file's path rather than a DOS-style option.
bool host_paths_begin_with_slash();
// An existing file; `truncate` cuts it to zero length. no_file on failure.
FileHandle file_open(std::string_view name, FileAccess access, FileMode mode,
                     bool truncate = false);
// A new (or emptied) file with the archive attribute, read/write, binary.
FileHandle file_create(std::string_view name);
// Bytes read; 0 at the end of the file; negative on error.
std::int32_t file_read(FileHandle handle, void* buffer, std::uint16_t count);
// Bytes written (at most 32767 a call); negative on error.
std::int32_t file_write(FileHandle handle, const void* buffer, std::uint16_t count);
void file_seek(FileHandle handle, std::uint32_t offset);  // from the start
void file_close(FileHandle handle);
// Says in the host's words (host_report) why the last file_open or
// file_create failed: the file and the system's reason.
void file_report_failure();
// The open file's length in bytes (at most 4 GiB - 1).
std::uint32_t file_size(FileHandle handle);

// An output file that takes its name whole or not at all: the bytes go to a
// new file beside `name`, which replaces `name` only at output_commit; a FIFO
// or a device under the name is written where it is, and a link or a
// directory there is refused. no_file on failure. Every failure of an output
// file is said on the host's stream with its reason; after a failed write,
// every later write fails too.
FileHandle output_create(std::string_view name);
// The process's standard output as an output file: written in place, every
// write checked; output_commit checks the writes and the close, and
// output_discard can take back nothing already written.
FileHandle output_standard();
// Closes the file and puts it in place of `name`: true when every write, the
// close and the rename succeeded; otherwise false, and `name` is as it was.
bool output_commit(FileHandle handle);
// Closes and removes the new file; `name` is as it was.
void output_discard(FileHandle handle);

// Closes its handle on every way out.
class File {
 public:
  File() = default;
  explicit File(FileHandle handle) : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(other.release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  ~File() { close(); }

  bool is_open() const { return handle_ != no_file; }
  FileHandle handle() const { return handle_; }
  FileHandle release() {
    FileHandle h = handle_;
    handle_ = no_file;
    return h;
  }
  void close() {
    if (handle_ != no_file) file_close(release());
  }

 private:
  FileHandle handle_ = no_file;
};

// An output_create file, discarded on every way out unless committed.
class OutputFile {
 public:
  explicit OutputFile(std::string_view name) : handle_(output_create(name)) {}
  static OutputFile standard_output() { return OutputFile(output_standard()); }
  OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = no_file; }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  bool is_open() const { return handle_ != no_file; }
  // `count` bytes in calls of at most 32767; false when any of them failed.
  bool write(const std::uint8_t* bytes, std::uint32_t count) {
    constexpr std::uint32_t most = 32767;
    while (count > 0) {
      const auto chunk = static_cast<std::uint16_t>(count < most ? count : most);
      if (file_write(handle_, bytes, chunk) != chunk) return false;
      bytes += chunk;
      count -= chunk;
    }
    return true;
  }
  bool write(std::string_view text) {
    return write(reinterpret_cast<const std::uint8_t*>(text.data()),
                 static_cast<std::uint32_t>(text.size()));
  }
  bool commit() {
    const FileHandle handle = handle_;
    handle_ = no_file;
    return handle != no_file && output_commit(handle);
  }
  void discard() {
    if (handle_ != no_file) output_discard(handle_);
    handle_ = no_file;
  }

 private:
  explicit OutputFile(FileHandle handle) : handle_(handle) {}
  FileHandle handle_;
};

// ------------------------------------------------------------------ memory

void* memory_alloc(std::uint32_t bytes);  // null on failure
void memory_release(void* block);
std::int32_t memory_free_bytes();  // for "NO Memory! (%ld)"

// Releases its block on every way out.
class MemoryBlock {
 public:
  explicit MemoryBlock(std::uint32_t bytes)
      : data_(static_cast<std::uint8_t*>(memory_alloc(bytes))) {}
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock() { memory_release(data_); }
  explicit operator bool() const { return data_ != nullptr; }
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_;
};

// ------------------------------------------------------------ host's words

// A remark for the operator in the host's own words, on the host's error
// stream rather than the virtual PC's screen: what a DOS interface has no
// way to say (why a file could not be written, what a file's content meant).
void host_report(std::string_view message);

// ----------------------------------------------------------------- process

[[noreturn]] void process_exit(int code);

}  // namespace varnix::platform
