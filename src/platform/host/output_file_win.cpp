// The output rule on Windows: NUL, CON and named pipes are written where
// they are, identity by volume and file index.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/host/output_file_host.h"

namespace varnix::platform::output_host {
namespace {

// Gives a form for comparing only: "//./pipe/log" becomes "\\.\PIPE\LOG", so case and the
// direction of slashes do not matter.
std::wstring upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  std::replace(text.begin(), text.end(), L'/', L'\\');
  return text;
}

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  // The high half is widened before the shift, because a 32-bit value cannot be shifted by 32.
  // High 1 and low 2 give 4294967298.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<native_file::File> named_descriptor(const OutputName& name) {
  if (name.descriptor >= 0) {
    const std::intptr_t handle = _get_osfhandle(name.descriptor);
    if (handle == -1 || handle == -2) return native_file::none;
    return handle;
  }
  if (!name.standard_output) return std::nullopt;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return native_file::none;
  return reinterpret_cast<native_file::File>(out);
}

std::string descriptor_words(const OutputName& name) {
  if (name.descriptor >= 0) return "descriptor " + std::to_string(name.descriptor);
  return "standard output";
}

bool is_device_name(const std::filesystem::path& path) {
  // The whole name is compared except for pipes, where whatever follows the prefix is the pipe's
  // own name.
  const std::wstring name = upper(path.wstring());
  return name == L"NUL" || name == L"CON" || name == L"CONOUT$" || name == L"\\\\.\\NUL" ||
         name.starts_with(L"\\\\.\\PIPE\\");
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  // Access 0 asks for no right to the contents, so a file that may not be read can still be
  // identified. Backup semantics lets directories open too.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identity_of_handle(file);
  CloseHandle(file);
  return identity;
}

// The handle stays open: it belongs to the caller, unlike the one the path overload opens and
// closes itself.
std::optional<FileIdentity> identity_of(native_file::File file) {
  return identity_of_handle(reinterpret_cast<HANDLE>(file));
}

// Windows says only when the file is made; a read-only attribute on a
// directory does not stop that.
std::string directory_refusal(const std::filesystem::path&) { return {}; }

std::string file_refusal(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // Only the read-only attribute is looked at. Attributes that cannot be read give "", and the
  // reason is left to the open itself.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return "Permission denied";
  return {};
}

// Windows has no sticky directories; a file's own rights are its ACL, which
// the new file takes from its directory.
std::string replace_refusal(const std::filesystem::path&) { return {}; }
void take_mode_and_owner(native_file::File, const std::filesystem::path&) {}

// A pipe or a device here is written as it comes; the wait is the system's.
std::int64_t write_in_place(native_file::File file, const char* bytes, std::size_t count,
                            std::chrono::milliseconds) {
  return native_file::write(file, bytes, count);
}

// There is no such signal on Windows; the empty body lets OutputWriter::open make the same call on
// each system.
void ignore_file_size_signal() {}

}  // namespace varnix::platform::output_host
