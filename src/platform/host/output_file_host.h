#pragma once
// What the output rule asks of the host system, one half per system.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host/native_file.h"
#include "platform/host/output_file.h"

namespace varnix::platform::output_host {

// The descriptor (handle) that the name stands for, when it names one the
// process holds: standard output, /dev/stdout, /dev/stderr, /dev/fd/N. Its
// value is native_file::none when that descriptor is not open.
std::optional<native_file::File> named_descriptor(const OutputName& name);
// How the name of a held descriptor is said: "descriptor 3".
std::string descriptor_words(const OutputName& name);
// A name that is a device by the system's own naming (NUL, CON, a named pipe).
bool is_device_name(const std::filesystem::path& path);

std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
std::optional<FileIdentity> identity_of(native_file::File file);

// "" when a file may be made in `directory`; else the system's reason.
std::string directory_refusal(const std::filesystem::path& directory);
// "" when the existing `file` may be written; else the system's reason.
std::string file_refusal(const std::filesystem::path& file);
// "" when a new file may be put in the place of the existing `file`; else
// why not (a sticky directory keeps another user's file from being replaced).
std::string replace_refusal(const std::filesystem::path& file);
// The new `file`, to stand in the place of `old`, takes its mode and, where
// the process may give it, its owner.
void take_mode_and_owner(native_file::File file, const std::filesystem::path& old);

// Writes to a file written in place (a FIFO, a device, a held descriptor)
// without letting it hold the run: the write goes on while the file takes
// bytes, waits at most `limit` for it to take more, and at most a moment
// once a stop signal has come. The count written, or -1 with the reason in
// errno (ETIMEDOUT when nothing was taken for `limit`, EINTR when a stop
// signal ended the wait).
std::int64_t write_in_place(native_file::File file, const char* bytes, std::size_t count,
                            std::chrono::milliseconds limit);

// A file that outgrows the process's limit fails its write instead of
// ending the process.
void ignore_file_size_signal();

}  // namespace varnix::platform::output_host
