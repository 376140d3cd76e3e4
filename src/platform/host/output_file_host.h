#pragma once
// What the output rule asks of the host system, one half per system.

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

// A file that outgrows the process's limit fails its write instead of
// ending the process.
void ignore_file_size_signal();

}  // namespace varnix::platform::output_host
