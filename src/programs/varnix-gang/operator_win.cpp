// The operator on Windows: keys from the console without echo, or from a
// pipe, through the host's keyboard; the stops from the console's control
// events (Ctrl-C, Ctrl-Break, closing the window, logging off, shutting
// down), delivered into the gang's waits as an event.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/console/console_host.h"
#include "platform/host/host_terminal.h"
#include "programs/varnix-gang/operator.h"
#include "programs/varnix-gang/run_wait.h"

namespace gang {
namespace {

namespace pf = varnix::platform;

// Windows ends the process a few seconds after a close event's handler was
// called, or when it returns: time for the runs to put their ports back and
// for the gang to show its table.
constexpr DWORD close_grace_ms = 4000;

// The control handler runs on a thread of its own: its one way into the
// gang is this event and the stop it stands for.
HANDLE stop_event = nullptr;
std::atomic<int> pending_stop{0};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      pending_stop.store(SIGINT);
      SetEvent(stop_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      pending_stop.store(SIGTERM);
      SetEvent(stop_event);
      Sleep(close_grace_ms);  // the gang stops its runs and ends meanwhile
      return TRUE;
    default:
      return FALSE;
  }
}

// Standard output through the console's own writer: the console's code page
// and escape sequences apply to the bytes as they do to varnix's screen,
// which the C runtime's console stream would translate on its way.
class ConsoleBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* bytes, std::streamsize n) override {
    pending_.append(bytes, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    pf::host_write(_fileno(stdout), pending_);
    pending_.clear();
    return 0;
  }

 private:
  std::string pending_;
};

// Waits for `keys` or a stop; false when the stop came.
bool wait_or_stop(pf::WaitHandle keys) {
  return wait_for_key(keys, reinterpret_cast<pf::WaitHandle>(stop_event));
}

}  // namespace

struct OperatorKeys::State {
  pf::HostTerminal keyboard;
  std::string keys;  // read, not yet taken: a pipe's bytes are keys one by one
  HANDLE waiting = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set for ever
  bool ended = false;

  ~State() { CloseHandle(waiting); }

  // Fills `keys` with what has come; false once no key can come.
  bool fill() {
    if (!keys.empty()) return true;
    if (!ended && !keyboard.read_keys(keys)) ended = true;
    return !keys.empty() || !ended;
  }
};

OperatorKeys::OperatorKeys() : state_(std::make_unique<State>()) {}

OperatorKeys::~OperatorKeys() = default;

pf::WaitHandle OperatorKeys::wait_handle() const {
  if (!state_->keys.empty()) return reinterpret_cast<pf::WaitHandle>(state_->waiting);
  return state_->ended ? pf::no_wait_handle : state_->keyboard.descriptor();
}

bool OperatorKeys::terminal() const { return state_->keyboard.is_terminal(); }

void OperatorKeys::discard_typeahead() const {
  if (!terminal()) return;
  state_->fill();
  state_->keys.clear();
}

std::optional<char> OperatorKeys::read_key() const {
  // A console's event may be no key (a release, the mouse): wait on for one.
  while (state_->fill()) {
    if (!state_->keys.empty()) {
      const char key = state_->keys.front();
      // A console's key comes whole (an arrow's sequence): its first byte
      // stands for it; a pipe's bytes are the keys of later prompts.
      if (terminal()) {
        state_->keys.clear();
      } else {
        state_->keys.erase(0, 1);
      }
      return key;
    }
    const pf::WaitHandle ready = state_->keyboard.descriptor();
    if (ready == pf::no_wait_handle || !wait_or_stop(ready)) break;
  }
  return std::nullopt;
}

std::optional<char> OperatorKeys::read_typed() const {
  while (state_->fill()) {
    std::string& keys = state_->keys;
    if (!keys.empty()) {
      const char key = keys.front();
      constexpr char escape = 0x1B;
      // An escape sequence stands for ESC; other text is each a character.
      if (key == escape && terminal()) {
        keys.clear();
      } else {
        keys.erase(0, 1);
      }
      return key;
    }
    const pf::WaitHandle ready = state_->keyboard.descriptor();
    if (ready == pf::no_wait_handle || !wait_or_stop(ready)) break;
  }
  return std::nullopt;
}

bool OperatorKeys::typed_waiting() const { return !state_->keys.empty(); }

StopSignals::StopSignals() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The keyboard's own handler first, so that the gang's, installed after
  // it, is asked first and keeps the stop for the gang.
  pf::HostTerminal::install_signal_handlers();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  CloseHandle(stop_event);
  stop_event = nullptr;
}

pf::WaitHandle StopSignals::wait_handle() const {
  return reinterpret_cast<pf::WaitHandle>(stop_event);
}

int StopSignals::take() const {
  // Reset before the take: a stop that comes between sets the event again.
  ResetEvent(stop_event);
  return pending_stop.exchange(0);
}

std::string stop_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIG" + std::to_string(number);
  }
}

bool open_table_output() {
  // The table's bytes as they are, UTF-8 with plain newlines, as on Linux.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return pf::host_output_kind(true, _fileno(stdout)) == pf::HostOutput::Terminal;
}

TableSize table_size() {
  const auto size = pf::terminal_size(_fileno(stdout));
  if (!size) return {};
  return {size->columns, size->rows};
}

std::ostream& table_output() {
  static ConsoleBuffer buffer;
  static std::ostream out(&buffer);
  return out;
}

}  // namespace gang
