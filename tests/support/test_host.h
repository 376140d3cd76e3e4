#pragma once
// What a test asks of the host system itself, one half per system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnix::testing {

// A pipe of the process's own descriptors: ends[0] reads, ends[1] writes.
bool make_pipe(int ends[2]);
// Everything readable from `fd` until its writing end is closed.
std::string read_to_end(int fd);
// What one read from `fd` gives (it waits for at least one byte).
std::string read_once(int fd);
void close_descriptor(int fd);

// A FIFO at `path`; false where the host has none.
bool make_fifo(const std::filesystem::path& path);

// A character device node at `path` that takes no byte written to it
// ("No space left on device"), as the host's own full device; false where
// none can be made (not root, or no such nodes on the host).
bool make_full_device(const std::filesystem::path& path);
bool is_character_device(const std::filesystem::path& path);

// Root (or an administrator whom file permissions do not stop).
bool runs_as_superuser();
// The file's permissions let users other than its owner write it.
bool writable_by_others(const std::filesystem::path& file);

// The UTF-8 text of a CP866 code as the host's own converter has it;
// nullopt where the host has no converter for CP866.
std::optional<std::string> host_cp866_glyph(std::uint8_t code);

}  // namespace varnix::testing
