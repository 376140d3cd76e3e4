// The status lines read with GetCommModemStatus; an overlapped WaitCommEvent
// on the line events sets the event that the host's waits sleep on.

#include <windows.h>

#include "platform/host/host_serial_win.h"
#include "platform/host/modem_status_watch.h"

namespace varnix::platform {

namespace {

constexpr DWORD watched_events = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// At most one overlapped wait is out at a time. armed_ holds from a WaitCommEvent left pending
// until its result is collected; meanwhile the system may write to event_ and mask_, so neither
// may be reused or freed.
class WinStatusWatch final : public ModemStatusWatch {
 public:
  explicit WinStatusWatch(std::string device) : ModemStatusWatch(std::move(device)) {
    // Manual reset: once set, the event stays ready through any number of waits, until arm()
    // resets it.
    event_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~WinStatusWatch() override {
    // Before the event is closed, since a pending wait would still signal it.
    release();
    if (event_.hEvent != nullptr) CloseHandle(event_.hEvent);
  }
  WinStatusWatch(const WinStatusWatch&) = delete;
  WinStatusWatch& operator=(const WinStatusWatch&) = delete;

  // The port opened and its lines read once; else why not.
  bool take(std::string& error) {
    if (event_.hEvent == nullptr) {
      error = "cannot watch " + device() + ": " + error_text(GetLastError());
      return false;
    }
    // Share mode 0, which Windows requires for a COM port: a second open fails while this one
    // lasts.
    HANDLE port = CreateFileA(device_name(device()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      error = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION
                  ? device() + " is in use by another program"
                  : "cannot open " + device() + ": " + error_text(e);
      return false;
    }
    DWORD bits = 0;
    if (!GetCommModemStatus(port, &bits)) {
      error = device() + " cannot report its modem status lines: " + error_text(GetLastError());
      CloseHandle(port);
      return false;
    }
    // Stored only after the lines could be read, so a failed take leaves the watch released.
    port_ = port;
    last_ = modem_status_of(bits);
    events_usable_ = SetCommMask(port_, watched_events) != 0;
    arm();
    return true;
  }

  std::optional<ModemStatus> read() override {
    if (port_ == INVALID_HANDLE_VALUE) return last_;
    // Collects a finished wait without blocking. One still pending stays armed, and arm() below
    // then leaves it alone.
    if (armed_) {
      DWORD ignored = 0;
      if (GetOverlappedResult(port_, &event_, &ignored, FALSE)) {
        armed_ = false;
      } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
        armed_ = false;
        events_usable_ = false;
      }
    }
    DWORD bits = 0;
    if (!GetCommModemStatus(port_, &bits)) return std::nullopt;
    last_ = modem_status_of(bits);
    arm();
    return last_;
  }

  WaitHandle wait_handle() const override {
    if (port_ == INVALID_HANDLE_VALUE || !events_usable_) return no_wait_handle;
    return reinterpret_cast<WaitHandle>(event_.hEvent);
  }

  void release() override {
    if (port_ == INVALID_HANDLE_VALUE) return;
    // Ends the event's wait before the port goes.
    SetCommMask(port_, 0);
    // CancelIo reaches only requests of the calling thread; the mask cleared above also ends a
    // wait begun on another.
    CancelIo(port_);
    if (armed_) {
      DWORD ignored = 0;
      // Blocks until the system is done with event_ and mask_, which may be about to go with the
      // object.
      GetOverlappedResult(port_, &event_, &ignored, TRUE);
      armed_ = false;
    }
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
  }

  bool take_again(std::string& error) override {
    return port_ != INVALID_HANDLE_VALUE || take(error);
  }

 private:
  void arm() {
    if (!events_usable_ || armed_) return;
    ResetEvent(event_.hEvent);
    mask_ = 0;
    if (WaitCommEvent(port_, &mask_, &event_)) {
      // Nothing is pending here, so armed_ stays false; the host wakes at once and its read() arms
      // again.
      SetEvent(event_.hEvent);  // a line changed already: the wait must not sleep
      return;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      armed_ = true;
    } else {
      // From here wait_handle() gives no_wait_handle, and the caller has to poll with read().
      events_usable_ = false;
    }
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED event_{};
  DWORD mask_ = 0;
  bool armed_ = false;
  bool events_usable_ = false;
  // What read() answers while the port is released.
  ModemStatus last_;
};

}  // namespace

std::unique_ptr<ModemStatusWatch> ModemStatusWatch::open(const std::string& device,
                                                         std::string& error) {
  auto watch = std::make_unique<WinStatusWatch>(device);
  if (!watch->take(error)) return nullptr;
  return watch;
}

}  // namespace varnix::platform
