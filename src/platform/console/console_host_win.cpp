// The screen's way out to a Windows console, pipe or file.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/console/console_host.h"

namespace varnix::platform {
namespace {

// The console's own output mode and code page, put back when the process
// ends: both belong to the console window, which outlives the run.
struct SavedConsoleOutput {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  UINT code_page = 0;
  bool active = false;
};
SavedConsoleOutput saved_output;

extern "C" void put_back_console_output() {
  if (!saved_output.active) return;
  SetConsoleMode(saved_output.handle, saved_output.mode);
  SetConsoleOutputCP(saved_output.code_page);
  saved_output.active = false;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Escape sequences and UTF-8 on the console, as on a terminal. A console too
// old for them gets plain text.
bool take_console(HANDLE console) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if (saved_output.active) return true;
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (!SetConsoleMode(console, wanted)) return false;
  saved_output = {console, mode, GetConsoleOutputCP(), true};
  SetConsoleOutputCP(CP_UTF8);
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(put_back_console_output); });
  return true;
}

std::optional<CONSOLE_SCREEN_BUFFER_INFO> screen_buffer(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle_of(fd), &info)) return std::nullopt;
  return info;
}

}  // namespace

bool host_write(int fd, std::string_view data) {
  const HANDLE out = handle_of(fd);
  while (!data.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 16));
    if (!WriteFile(out, data.data(), chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      return error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA;
    }
    if (written == 0) return true;
    data.remove_prefix(written);
  }
  return true;
}

HostOutput host_output_kind(bool host_output, int fd) {
  if (!host_output) return HostOutput::None;
  return take_console(handle_of(fd)) ? HostOutput::Terminal : HostOutput::Plain;
}

std::optional<ScreenSize> terminal_size(int fd) {
  const auto info = screen_buffer(fd);
  if (!info) return std::nullopt;
  const int columns = info->srWindow.Right - info->srWindow.Left + 1;
  const int rows = info->srWindow.Bottom - info->srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return std::nullopt;
  return ScreenSize{columns, rows};
}

// The console knows its cursor: no question on the wire, so no wait either.
std::optional<CellPos> terminal_cursor(int fd, int) {
  const auto info = screen_buffer(fd);
  if (!info) return std::nullopt;
  return CellPos{info->dwCursorPosition.X - info->srWindow.Left,
                 info->dwCursorPosition.Y - info->srWindow.Top};
}

}  // namespace varnix::platform
