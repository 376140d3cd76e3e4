// stdin as the keyboard on Windows: keys from the console input without echo,
// or the bytes of a pipe or file; the console put back on every way out,
// Ctrl-C, Ctrl-Break and closing the window included.

#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/host_terminal.h"

namespace varnix::platform {
namespace {

// The console's input mode found at start. The console control handler runs
// on a thread of its own, hence the atomics.
struct SavedConsoleInput {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  std::atomic<bool> active{false};
};
SavedConsoleInput saved_input;
std::atomic<int> stop_signal_number{0};

// Windows ends the process a few seconds after a close event's handler was
// called, or when it returns: time for the run to put the device back.
constexpr DWORD close_grace_ms = 4000;
constexpr std::size_t max_read_per_call = 4096;
constexpr DWORD records_per_read = 64;

void put_back_console_input() {
  if (saved_input.active.exchange(false)) SetConsoleMode(saved_input.handle, saved_input.mode);
}

extern "C" void restore_at_exit() { put_back_console_input(); }

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Asked twice: the run is not stopping by itself, so let Windows end it.
      if (stop_signal_number.exchange(SIGINT) != 0) {
        put_back_console_input();
        return FALSE;
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_signal_number.store(SIGTERM);
      Sleep(close_grace_ms);  // the run ends and exits meanwhile
      put_back_console_input();
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE input) {
  DWORD mode = 0;
  return GetConsoleMode(input, &mode) != 0;
}

void append_utf8(std::string& keys, wchar_t c) {
  char bytes[4];
  const int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
  if (n > 0) keys.append(bytes, static_cast<std::size_t>(n));
}

// The keys of the console input's waiting events, as UTF-8 bytes; the other
// events (mouse, focus, releases, keys without a character) are dropped.
bool read_console_keys(HANDLE input, std::string& keys) {
  while (keys.size() < max_read_per_call) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting)) return false;
    if (waiting == 0) return true;
    INPUT_RECORD records[records_per_read];
    DWORD got = 0;
    if (!ReadConsoleInputW(input, records, records_per_read, &got)) return false;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
      const wchar_t c = r.Event.KeyEvent.uChar.UnicodeChar;
      if (c == 0) continue;
      for (WORD n = 0; n < std::max<WORD>(r.Event.KeyEvent.wRepeatCount, 1); ++n)
        append_utf8(keys, c);
    }
  }
  return true;
}

// A pipe or a file, read on a thread of its own: a read that waits there
// holds nothing up, and a pipe from a POSIX shell under Wine does not say
// how much waits in it. Made once for the process and left to run until it
// ends, as the input it reads belongs to the process.
class InputReader {
 public:
  explicit InputReader(HANDLE input)
      : input_(input), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    std::thread([this] { run(); }).detach();
  }

  // Appends what has come; false once the input has ended and all is taken.
  bool take(std::string& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys += pending_;
    pending_.clear();
    if (!ended_) ResetEvent(ready_);
    return !ended_;
  }
  // Set while something waits to be taken, and once the input has ended.
  HANDLE ready() const { return ready_; }

 private:
  void run() {
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(input_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.append(buffer, got);
      SetEvent(ready_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    SetEvent(ready_);
  }

  HANDLE input_;
  HANDLE ready_;
  std::mutex mutex_;
  std::string pending_;
  bool ended_ = false;
};

InputReader& reader_of(HANDLE input) {
  static InputReader* reader = new InputReader(input);
  return *reader;
}

}  // namespace

HostTerminal::HostTerminal() : HostTerminal(_fileno(stdin)) {}

HostTerminal::HostTerminal(int input_fd)
    : fd_(input_fd), is_terminal_(is_console(handle_of(input_fd))) {
  install_signal_handlers();
  HANDLE input = handle_of(fd_);
  DWORD mode = 0;
  if (saved_input.active || !GetConsoleMode(input, &mode)) return;
  saved_input.handle = input;
  saved_input.mode = mode;
  saved_input.active = true;
  // Ctrl-C stays a signal (ENABLE_PROCESSED_INPUT): the handler above sees it.
  const DWORD keys =
      (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) | ENABLE_PROCESSED_INPUT;
  if (!SetConsoleMode(input, keys)) {
    saved_input.active = false;
    return;
  }
  changed_mode_ = true;
}

HostTerminal::~HostTerminal() { restore(); }

WaitHandle HostTerminal::descriptor() const {
  HANDLE input = handle_of(fd_);
  if (ended_ || input == INVALID_HANDLE_VALUE) return no_wait_handle;
  if (is_console(input)) return reinterpret_cast<WaitHandle>(input);
  return reinterpret_cast<WaitHandle>(reader_of(input).ready());
}

bool HostTerminal::read_keys(std::string& keys) {
  if (ended_) return false;
  HANDLE input = handle_of(fd_);
  bool open = false;
  if (input == INVALID_HANDLE_VALUE) {
    open = false;
  } else if (is_console(input)) {
    open = read_console_keys(input, keys);
  } else {
    open = reader_of(input).take(keys);
  }
  // End of file, a closed pipe or an error: no key will ever come.
  if (!open) ended_ = true;
  return open;
}

void HostTerminal::restore() {
  if (!changed_mode_) return;
  put_back_console_input();
  changed_mode_ = false;
}

// Windows has no job control: a console process is never stopped and continued.
void HostTerminal::suspend() {}
void HostTerminal::resume() {}
bool HostTerminal::take_suspend_request() { return false; }
bool HostTerminal::take_continued() { return false; }
void HostTerminal::stop_process() {}

int HostTerminal::stop_signal() { return stop_signal_number.load(); }

// What the console's events stand for: Ctrl-C or Ctrl-Break, and closing the
// window, logging off or shutting down.
std::string HostTerminal::signal_name(int number) {
  return number == SIGINT ? "Interrupt" : number == SIGTERM ? "Terminated" : "Unknown signal";
}

void HostTerminal::install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::atexit(restore_at_exit);
  });
}

}  // namespace varnix::platform
