#include "platform/host/host_serial_win.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/host/serial_device.h"

namespace varnix::platform {

std::string error_text(DWORD error) {
  char* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageA(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0)
    n = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  if (message.empty()) message = "Windows error " + std::to_string(error);
  return message;
}

std::string device_name(const std::string& path) {
  return path.rfind("\\\\.\\", 0) == 0 ? path : "\\\\.\\" + path;
}

namespace {

// A UART receiver samples mid-bit; beyond about 2 % the last bits of an 11-bit
// character fall outside their cell.
constexpr DWORD drain_limit_ms = 500;
constexpr Nanos default_retry = 1'000'000;  // 1 ms, before any rate is set
// Without a receive event the port is looked at this often.
constexpr Nanos poll_interval = 1'000'000;
constexpr DWORD read_chunk = 256;
constexpr int reads_per_service = 4;  // a flooding port cannot hold the machine up
constexpr Nanos read_interval = 20'000;
constexpr DWORD queue_size = 4096;
// What a port without modem lines or without settings to give answers.
constexpr DWORD error_not_supported = ERROR_NOT_SUPPORTED;          // 50
constexpr DWORD error_invalid_parameter = ERROR_INVALID_PARAMETER;  // 87

std::optional<BYTE> parity_code(Parity parity) {
  switch (parity) {
    case Parity::None:
      return BYTE{NOPARITY};
    case Parity::Odd:
      return BYTE{ODDPARITY};
    case Parity::Even:
      return BYTE{EVENPARITY};
    case Parity::Mark:
      return BYTE{MARKPARITY};
    case Parity::Space:
      return BYTE{SPACEPARITY};
  }
  return std::nullopt;
}

// Raw bytes both ways: no flow control, no character replaced or dropped.
void make_raw(DCB& dcb) {
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
}

// Reads that return at once with what has arrived; writes without a limit.
COMMTIMEOUTS immediate_reads() {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  return t;
}

OpenFailure open_failure_kind(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OpenFailure::NoDevice;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return OpenFailure::InUse;  // as Windows says of a COM port that another program holds
    default:
      return OpenFailure::Other;
  }
}

}  // namespace

std::unique_ptr<LineBackend> open_serial_device(const std::string& path, OpenError& error) {
  return WinSerialBackend::open(path, error);
}

WinSerialBackend::Overlapped::Overlapped() {
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}
WinSerialBackend::Overlapped::~Overlapped() {
  if (o.hEvent != nullptr) CloseHandle(o.hEvent);
}

std::unique_ptr<WinSerialBackend> WinSerialBackend::open(const std::string& path,
                                                         OpenError& error) {
  HANDLE port = CreateFileA(device_name(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    const OpenFailure kind = open_failure_kind(e);
    error = kind == OpenFailure::InUse
                ? OpenError{kind, path + " is in use by another program"}
                : OpenError{kind, "cannot open " + path + ": " + error_text(e)};
    return nullptr;
  }
  auto backend = std::unique_ptr<WinSerialBackend>(new WinSerialBackend(path, port));
  DCB state{};
  state.DCBlength = sizeof state;
  if (GetCommState(port, &state)) {
    backend->saved_state_ = state;
  } else if (const DWORD e = GetLastError(); e != error_invalid_parameter) {
    // A device that is no COM port does not know the call.
    error = e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED
                ? OpenError{OpenFailure::NotSerial, path + " is not a serial device"}
                : OpenError{OpenFailure::Other,
                            "cannot read the settings of " + path + ": " + error_text(e)};
    return nullptr;
  }
  COMMTIMEOUTS timeouts{};
  if (GetCommTimeouts(port, &timeouts)) backend->saved_timeouts_ = timeouts;
  COMMTIMEOUTS immediate = immediate_reads();
  if (!SetCommTimeouts(port, &immediate)) {
    error = {OpenFailure::Other,
             "cannot set the time-outs of " + path + ": " + error_text(GetLastError())};
    return nullptr;
  }
  SetupComm(port, queue_size, queue_size);
  backend->event_usable_ = SetCommMask(port, EV_RXCHAR) != 0;
  backend->arm_receive_event();
  return backend;
}

WinSerialBackend::WinSerialBackend(std::string path, HANDLE port)
    : path_(std::move(path)), port_(port) {}

WinSerialBackend::~WinSerialBackend() { close(); }

void WinSerialBackend::close() {
  if (port_ == INVALID_HANDLE_VALUE) return;
  if (!device_lost_) drain_briefly();
  // Ends the receive event's wait and any write still going.
  SetCommMask(port_, 0);
  CancelIo(port_);
  if (event_armed_) {
    DWORD ignored = 0;
    GetOverlappedResult(port_, &event_.o, &ignored, TRUE);
  }
  if (writing_) write_done(true);
  if (!device_lost_) restore_port();
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  output_.clear();
}

void WinSerialBackend::drain_briefly() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_limit_ms);
  while ((writing_ || !output_.empty()) && !device_lost_ &&
         std::chrono::steady_clock::now() < give_up) {
    if (writing_) WaitForSingleObject(write_.o.hEvent, 5);
    flush_output();
  }
  if (!device_lost_ && !writing_) FlushFileBuffers(port_);
}

void WinSerialBackend::keep_modem_line(ModemLine line) {
  (line == ModemLine::Dtr ? keep_dtr_ : keep_rts_) = true;
}

void WinSerialBackend::restore_port() {
  if (saved_state_) {
    DCB state = *saved_state_;
    if (keep_dtr_) state.fDtrControl = lines_set_.first ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (keep_rts_) state.fRtsControl = lines_set_.second ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(port_, &state))
      fail("cannot put back the settings of " + path_, GetLastError());
  }
  if (saved_timeouts_) {
    COMMTIMEOUTS timeouts = *saved_timeouts_;
    SetCommTimeouts(port_, &timeouts);
  }
}

void WinSerialBackend::report(const std::string& message) const {
  std::fprintf(stderr, "%s\n", message.c_str());
}

void WinSerialBackend::fail(const std::string& what, DWORD error) {
  report(what + ": " + error_text(error));
}

void WinSerialBackend::configure(const LineSettings& settings, Nanos) {
  if (port_ == INVALID_HANDLE_VALUE || device_lost_) return;
  // A format passed through while the UART's registers are written one by
  // one matters only once a byte goes out in it.
  unmet_format_ = apply(settings);
}

std::optional<std::string> WinSerialBackend::apply(const LineSettings& settings) {
  const auto parity = parity_code(settings.parity);
  if (settings.data_bits < 5 || settings.data_bits > 8 || !parity ||
      (settings.stop_bits != 1 && settings.stop_bits != 2)) {
    return path_ + " cannot be set to " + line_format_name(settings);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port_, &dcb)) {
    dcb = saved_state_.value_or(DCB{});
    dcb.DCBlength = sizeof dcb;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
  make_raw(dcb);
  dcb.ByteSize = settings.data_bits;
  dcb.Parity = *parity;
  dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  const std::uint32_t rate = host_rate_for_divisor(settings.divisor);
  if (rate != 0) {
    dcb.BaudRate = rate;
    retry_interval_ = settings.character_time();
  } else if (dcb.BaudRate == 0) {
    dcb.BaudRate = CBR_9600;  // the port needs some rate until the UART names one
  }
  const std::string wanted =
      (rate != 0 ? std::to_string(rate) + " bit/s " : std::string()) + line_format_name(settings);
  if (!SetCommState(port_, &dcb))
    return "cannot set " + path_ + " to " + wanted + ": " + error_text(GetLastError());

  // A driver may take a rate it cannot make and keep another; a port that
  // gives no settings back cannot be checked.
  DCB got{};
  got.DCBlength = sizeof got;
  if (!GetCommState(port_, &got)) return std::nullopt;
  if (got.ByteSize != dcb.ByteSize || got.Parity != dcb.Parity || got.StopBits != dcb.StopBits)
    return path_ + " does not accept the line format " + line_format_name(settings);
  if (rate != 0 && !host_rate_close_enough(rate, got.BaudRate)) {
    return path_ + " does not accept " + std::to_string(rate) + " bit/s (it is set to " +
           std::to_string(got.BaudRate) + " bit/s)";
  }
  return std::nullopt;
}

void WinSerialBackend::set_modem_lines(bool dtr, bool rts, Nanos) {
  if (port_ == INVALID_HANDLE_VALUE || device_lost_ || !modem_lines_) return;
  lines_set_ = {dtr, rts};
  const DWORD dtr_function = dtr ? SETDTR : CLRDTR;
  const DWORD rts_function = rts ? SETRTS : CLRRTS;
  for (DWORD function : {dtr_function, rts_function}) {
    if (EscapeCommFunction(port_, function)) continue;
    const DWORD error = GetLastError();
    if (error == error_not_supported || error == error_invalid_parameter) {
      modem_lines_ = false;  // a port without modem lines
      return;
    }
    return fail("cannot set DTR/RTS of " + path_, error);
  }
}

std::optional<ModemStatus> WinSerialBackend::modem_status() const {
  DWORD bits = 0;
  if (port_ == INVALID_HANDLE_VALUE || device_lost_ || !GetCommModemStatus(port_, &bits))
    return std::nullopt;
  return modem_status_of(bits);
}

ModemStatus modem_status_of(DWORD bits) {
  return {(bits & MS_CTS_ON) != 0, (bits & MS_DSR_ON) != 0, (bits & MS_RLSD_ON) != 0,
          (bits & MS_RING_ON) != 0};
}

void WinSerialBackend::transmit(std::uint8_t byte, Nanos, Nanos) {
  if (port_ == INVALID_HANDLE_VALUE || device_lost_) return;
  if (unmet_format_) report(*std::exchange(unmet_format_, std::nullopt));
  output_.push_back(byte);
  flush_output();
}

// true once no write is in progress; `wait` waits for the one that is.
bool WinSerialBackend::write_done(bool wait) {
  if (!writing_) return true;
  DWORD written = 0;
  if (!GetOverlappedResult(port_, &write_.o, &written, wait ? TRUE : FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return false;
    writing_ = false;
    if (error != ERROR_OPERATION_ABORTED) {
      device_lost_ = true;
      fail("cannot write to " + path_, error);
    }
    return true;
  }
  writing_ = false;
  // A write cut short by the port's own time-out: the rest goes again.
  for (std::size_t i = in_flight_.size(); i > written; --i) output_.push_front(in_flight_[i - 1]);
  return true;
}

void WinSerialBackend::flush_output() {
  if (device_lost_ || !write_done(false) || output_.empty()) return;
  in_flight_.assign(output_.begin(), output_.end());
  output_.clear();
  ResetEvent(write_.o.hEvent);
  writing_ = true;
  if (WriteFile(port_, in_flight_.data(), static_cast<DWORD>(in_flight_.size()), nullptr,
                &write_.o) ||
      GetLastError() == ERROR_IO_PENDING) {
    write_done(false);
    return;
  }
  writing_ = false;
  device_lost_ = true;
  fail("cannot write to " + path_, GetLastError());
}

void WinSerialBackend::arm_receive_event() {
  if (!event_usable_ || event_armed_ || device_lost_) return;
  ResetEvent(event_.o.hEvent);
  event_mask_ = 0;
  if (WaitCommEvent(port_, &event_mask_, &event_.o)) {
    SetEvent(event_.o.hEvent);  // bytes are there already: the wait must not sleep
    return;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    event_armed_ = true;
  } else {
    event_usable_ = false;  // looked at every poll_interval instead
  }
}

void WinSerialBackend::read_waiting(Nanos now, LineReceiver& rx) {
  for (int i = 0; i < reads_per_service && !device_lost_; ++i) {
    // Only what has arrived is asked for, so the read completes at once even
    // where a driver would wait despite the time-outs.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port_, &errors, &status)) {
      device_lost_ = true;
      return fail("lost the connection to " + path_, GetLastError());
    }
    if (status.cbInQue == 0) return;
    std::uint8_t buffer[read_chunk];
    DWORD got = 0;
    ResetEvent(read_.o.hEvent);
    if (!ReadFile(port_, buffer, std::min<DWORD>(status.cbInQue, read_chunk), nullptr, &read_.o) &&
        GetLastError() != ERROR_IO_PENDING) {
      device_lost_ = true;
      return fail("lost the connection to " + path_, GetLastError());
    }
    // The time-outs make every read return at once with what has arrived.
    if (!GetOverlappedResult(port_, &read_.o, &got, TRUE)) {
      device_lost_ = true;
      return fail("lost the connection to " + path_, GetLastError());
    }
    for (DWORD k = 0; k < got; ++k) rx.receive(buffer[k], now);
  }
}

void WinSerialBackend::service(Nanos now, LineReceiver& rx) {
  last_service_ = now;
  if (port_ == INVALID_HANDLE_VALUE || device_lost_) return;
  flush_output();
  if (last_read_ && now - *last_read_ < read_interval) return;
  last_read_ = now;
  if (event_armed_) {
    DWORD ignored = 0;
    if (GetOverlappedResult(port_, &event_.o, &ignored, FALSE)) {
      event_armed_ = false;
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      event_armed_ = false;
      event_usable_ = false;
    }
  }
  read_waiting(now, rx);
  arm_receive_event();
}

std::optional<Nanos> WinSerialBackend::next_event() const {
  if (device_lost_) return std::nullopt;
  if (writing_ || !output_.empty())
    return last_service_ + (retry_interval_ > 0 ? retry_interval_ : default_retry);
  if (!event_usable_) return last_service_ + poll_interval;
  return std::nullopt;
}

WaitHandle WinSerialBackend::wait_descriptor() const {
  if (device_lost_ || !event_usable_) return no_wait_handle;
  return reinterpret_cast<WaitHandle>(event_.o.hEvent);
}

}  // namespace varnix::platform
