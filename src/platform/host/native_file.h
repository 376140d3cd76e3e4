#pragma once
// The host's own file calls beneath the DOS handles, one half per host system.
// A native file is an open descriptor (POSIX) or handle (Windows), held as a
// number. Every call that fails leaves the reason in errno, so that it can be
// said in the system's words; reads and writes go on after an interruption by
// themselves.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace varnix::platform::native_file {

using File = std::intptr_t;
constexpr File none = -1;

// Device: a character device (a terminal, a serial port, a null device);
// Block: a disk or a partition.
enum class Kind { Missing, Regular, Directory, Fifo, Device, Block, Socket, Link, Other };

// An existing file, to be read (`writable` false: a FIFO or a device does
// not hold the call up) or read and written, optionally emptied.
File open_existing(const std::filesystem::path& path, bool writable, bool cut);
// A new or emptied file, read and written.
File create(const std::filesystem::path& path);
// A file to add to at its end, made if missing; every write goes to the end
// whole, also beside other processes that append to it.
File open_append(const std::filesystem::path& path);
// A FIFO or a device, to be written where it is: nothing made or emptied, a
// link not followed, and no wait for a reader (a FIFO that nobody reads
// fails at once, ENXIO). The writes that follow do not wait either, where
// the system can say so (POSIX): a full FIFO or device fails them with EAGAIN.
File open_in_place(const std::filesystem::path& path);
// A descriptor (handle) the process holds already, shared for writing.
File duplicate(File file);
// A new file of a name not taken yet: `pattern` ends in XXXXXX, which is
// replaced with the name made. Readable by others as a new file of the
// user's is.
File create_unique(std::string& pattern);

// Whether the host's own paths from the root begin with "/" (POSIX; on
// Windows "/" begins an option, as in DOS).
bool paths_begin_with_slash();

Kind kind_of(File file);
// What is at `path` itself, a symbolic link not followed.
Kind link_kind_of(const std::filesystem::path& path);
// Where a write of `written` bytes to a file from open_append began.
std::int64_t append_start(File file, std::int64_t written);
// Cuts the file (opened as `path`) back to `size` bytes.
bool cut(File file, const std::filesystem::path& path, std::uint64_t size);
// The file's size in bytes; negative on error.
std::int64_t size_of(File file);

// The count read, 0 at the end, negative on error.
std::int64_t read(File file, void* buffer, std::size_t count);
// The count written (maybe fewer than asked), negative on error.
std::int64_t write(File file, const void* buffer, std::size_t count);
// Moves `offset` bytes from the current position (negative: back).
void skip(File file, std::int64_t offset);
void seek(File file, std::uint64_t offset);
// The data on the disk; false when it could not be put there.
bool sync(File file);
bool close(File file);

// The file at `path` (made if missing) held under an exclusive lock of the
// whole file, waited for while another process holds it, also on a network
// share; the lock goes with the file's close, and with the process.
File open_locked(const std::filesystem::path& path);

// Puts `from` in the place of `to`, replacing a file there, in one step.
bool replace(const std::filesystem::path& from, const std::filesystem::path& to);
void remove(const std::filesystem::path& path);

}  // namespace varnix::platform::native_file
