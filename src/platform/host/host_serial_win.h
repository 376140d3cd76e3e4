#pragma once
// A COM port on the wire side of the virtual PC's UART, on Windows. Opened
// exclusively (as Windows opens every COM port) with overlapped I/O; reads
// and writes never block the machine, and the port's receive event is the
// waitable handle of the real clock's waits. The port's own settings (line
// format, rate, DTR/RTS, time-outs) are put back on every way out.
//
// Some ports have no modem lines or give no settings back (Wine's ports on a
// pseudo-terminal refuse GetCommState and DTR/RTS): that is taken as a port
// without them, not as a fault.

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/serial_device.h"
#include "platform/line/line_backend.h"

namespace varnix::platform {

// A Windows error's text in English, without the full stop and line end.
std::string error_text(DWORD error);
// COM10 and above are reachable only through the device namespace.
std::string device_name(const std::string& path);

// The status lines in GetCommModemStatus's bits.
ModemStatus modem_status_of(DWORD bits);

class WinSerialBackend final : public LineBackend {
 public:
  static std::unique_ptr<WinSerialBackend> open(const std::string& path, OpenError& error);

  ~WinSerialBackend() override;
  WinSerialBackend(const WinSerialBackend&) = delete;
  WinSerialBackend& operator=(const WinSerialBackend&) = delete;

  // Drains output briefly, puts the port's own settings back, releases it.
  void close();

  void configure(const LineSettings& settings, Nanos now) override;
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, LineReceiver& rx) override;
  std::optional<Nanos> next_event() const override;
  WaitHandle wait_descriptor() const override;
  bool lost() const override { return device_lost_; }
  // Until a change of DTR or RTS has failed; a port that gives no settings
  // back (a pseudo-terminal under Wine) refuses the lines as well.
  bool carries_modem_lines() const override { return modem_lines_ && saved_state_.has_value(); }
  void keep_modem_line(ModemLine line) override;
  // GetCommModemStatus; nullopt where the port refuses it.
  std::optional<ModemStatus> modem_status() const override;

 private:
  struct Overlapped {
    OVERLAPPED o{};
    Overlapped();
    ~Overlapped();
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
  };

  WinSerialBackend(std::string path, HANDLE port);

  std::optional<std::string> apply(const LineSettings& settings);
  void report(const std::string& message) const;
  void fail(const std::string& what, DWORD error);
  void flush_output();
  bool write_done(bool wait);
  void read_waiting(Nanos now, LineReceiver& rx);
  void arm_receive_event();
  void drain_briefly();
  void restore_port();

  std::string path_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  std::optional<DCB> saved_state_;  // nullopt: the port gives no settings back
  std::optional<COMMTIMEOUTS> saved_timeouts_;
  bool modem_lines_ = true;
  // The lines as last set, and those that the put-back leaves so.
  std::pair<bool, bool> lines_set_{false, false};
  bool keep_dtr_ = false;
  bool keep_rts_ = false;
  Overlapped read_;
  Overlapped write_;
  Overlapped event_;
  DWORD event_mask_ = 0;
  bool event_armed_ = false;
  bool event_usable_ = true;  // the port signals received bytes
  bool writing_ = false;
  std::vector<std::uint8_t> in_flight_;  // the bytes of the write in progress
  std::deque<std::uint8_t> output_;      // bytes waiting for it to finish
  Nanos retry_interval_ = 0;
  Nanos last_service_ = 0;
  std::optional<Nanos> last_read_;
  std::optional<std::string> unmet_format_;
  bool device_lost_ = false;
};

}  // namespace varnix::platform
