#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tests/support/test_host.h"

#include <string>

namespace varnix::testing {

namespace {
constexpr unsigned pipe_size = 1U << 16;
constexpr UINT cp866 = 866;
}  // namespace

bool make_pipe(int ends[2]) { return ::_pipe(ends, pipe_size, _O_BINARY) == 0; }

std::string read_to_end(int fd) {
  std::string all;
  char buffer[4096];
  for (int n; (n = ::_read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

std::string read_once(int fd) {
  char buffer[4096];
  const int n = ::_read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void close_descriptor(int fd) { ::_close(fd); }

// Windows' pipes live in a namespace of their own, not among the files.
bool make_fifo(const std::filesystem::path&) { return false; }

// Windows has no device nodes among the files.
bool make_full_device(const std::filesystem::path&) { return false; }
bool is_character_device(const std::filesystem::path&) { return false; }

// Asked of the system: a read-only file that opens for writing. (Under Wine
// run as root the read-only attribute is a Unix mode, which root passes.)
bool runs_as_superuser() {
  static const bool passes = [] {
    const std::filesystem::path probe =
        std::filesystem::temp_directory_path() /
        ("varnix-probe-" + std::to_string(GetCurrentProcessId()) + ".txt");
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_READONLY, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool opened = file != INVALID_HANDLE_VALUE;
    if (opened) CloseHandle(file);
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return opened;
  }();
  return passes;
}

// A file made without an access list of its own inherits its directory's,
// which lets only its owner (and the administrators) write it.
bool writable_by_others(const std::filesystem::path&) { return false; }

std::optional<std::string> host_cp866_glyph(std::uint8_t code) {
  const char in = static_cast<char>(code);
  wchar_t wide[2] = {};
  const int n = MultiByteToWideChar(cp866, MB_ERR_INVALID_CHARS, &in, 1, wide, 2);
  if (n <= 0) return std::nullopt;
  char out[8] = {};
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, out, sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<std::size_t>(m > 0 ? m : 0));
}

}  // namespace varnix::testing
