// The boards' ports on Windows: COM names, as varnix takes them.

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "programs/varnix-gang/board_ports.h"

namespace gang {
namespace {

constexpr std::string_view device_namespace = "\\\\.\\";

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A shell pattern's * and ? over a whole name, in any case, as Windows
// compares names.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  const bool same =
      pattern.front() == '?' || std::toupper(static_cast<unsigned char>(pattern.front())) ==
                                    std::toupper(static_cast<unsigned char>(name.front()));
  return same && matches(pattern.substr(1), name.substr(1));
}

// A COM port's number in a name that compares in number order.
unsigned port_number(const std::string& name) {
  const std::size_t at = name.find_first_of("0123456789");
  unsigned number = 0;
  if (at != std::string::npos) std::from_chars(name.data() + at, name.data() + name.size(), number);
  return number;
}

}  // namespace

std::vector<std::string> expand_port_glob(
    const std::string& pattern, const std::vector<varnix::platform::SerialPortInfo>& port_list) {
  std::vector<std::string> names;
  const std::string wanted = device_identity(pattern);
  for (const auto& info : port_list) {
    if (matches(wanted, info.path)) names.push_back(info.path);
  }
  // COM2 before COM10, as the Device Manager lists them.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(port_number(a), a) < std::make_pair(port_number(b), b);
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string device_identity(const std::string& device) {
  const std::string name = upper(device);
  return name.starts_with(device_namespace) ? name.substr(device_namespace.size()) : name;
}

std::optional<std::string> port_problem(const std::string& device) {
  // Opened as varnix will open it, and closed at once: a port that another
  // program holds is refused before any board is reset.
  const std::string name = device_identity(device);
  const std::wstring path(L"\\\\.\\" + std::wstring(name.begin(), name.end()));
  HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    CloseHandle(port);
    return std::nullopt;
  }
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return device + " cannot be a board's port: there is no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return device + " is in use by another program";
    default:
      return device + " cannot be opened: Windows error " + std::to_string(GetLastError());
  }
}

}  // namespace gang
