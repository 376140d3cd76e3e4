#pragma once
// A real serial device (or a pseudo-terminal) on the wire side of the virtual
// PC's UART: a thin termios adapter. The device is held exclusively while the
// backend lives, and its own settings (termios, DTR/RTS, the driver's
// low-latency flag) are put back on every way out.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/serial_device.h"
#include "platform/line/line_backend.h"

namespace varnix::platform {

// The status lines in TIOCMGET's bits.
ModemStatus modem_status_of(int bits);

class HostSerialBackend final : public LineBackend {
 public:
  // Receives every failure that happens after open (the LineBackend calls
  // return nothing), in plain words that name the device. A format or rate
  // the device refuses is reported when the first byte is sent in it.
  using ErrorSink = std::function<void(const std::string&)>;

  // Opens `path` exclusively and sets it to raw mode. On failure returns null
  // and `error` says what failed and why, e.g.
  // "cannot open /dev/ttyUSB0: No such file or directory" or
  // "/dev/ttyUSB0 is in use by another program".
  static std::unique_ptr<HostSerialBackend> open(const std::string& path, std::string& error);
  // The same, with the kind of failure beside its words.
  static std::unique_ptr<HostSerialBackend> open(const std::string& path, OpenError& error);

  // A byte goes to the device at the first service() this long after the
  // UART started it. What the program does after it writes THR (the pause
  // after a data byte among it) begins within a microsecond; held back this
  // long, the write() to the device (ten microseconds and more on a pty,
  // more on a USB adapter) falls inside that pause instead of in front of
  // it. The byte is on the wire a character time later anyway.
  static constexpr Nanos write_hold = 5 * nanos_per_us;

  ~HostSerialBackend() override;
  HostSerialBackend(const HostSerialBackend&) = delete;
  HostSerialBackend& operator=(const HostSerialBackend&) = delete;

  // Drains output briefly, puts the device's own settings back, releases it.
  // Safe to call more than once; the destructor calls it.
  void close();

  // Default: each message goes to stderr on a line of its own. Only the
  // backend's own tests take the messages elsewhere, to see them.
  void set_error_sink(ErrorSink sink);
  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

  void configure(const LineSettings& settings, Nanos now) override;
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, LineReceiver& rx) override;
  std::optional<Nanos> next_event() const override;
  void release_output(Nanos now) override;
  // -1 once the device is gone, so that a hung-up descriptor does not keep poll() awake.
  WaitHandle wait_descriptor() const override {
    return device_lost_ || suspended_ ? no_wait_handle : fd_;
  }
  bool lost() const override { return device_lost_; }
  // Known from the open: a device whose lines cannot be read has none.
  bool carries_modem_lines() const override;
  // TIOCMGET; nullopt on a device without modem lines (a pty) or once it is gone.
  std::optional<ModemStatus> modem_status() const override;
  void keep_modem_line(ModemLine line) override;
  void suspend() override;
  void resume() override;

  struct Saved;  // what the device held before open; defined with the termios code

 private:
  HostSerialBackend(std::string path, int fd, std::unique_ptr<Saved> saved);

  // The device set to `settings`; else what went wrong, in plain words.
  std::optional<std::string> apply(const LineSettings& settings);
  void report(const std::string& message);
  void fail(const std::string& what, int error_number);
  void lose(const std::string& what, int error_number);
  void flush_output();
  void offer_output(Nanos now);
  void read_input(Nanos now, LineReceiver& rx);
  Nanos read_pace() const;
  std::size_t read_budget(Nanos now);
  void drain_briefly();
  void put_back_line();
  void restore_device();

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<Saved> saved_;
  std::deque<std::uint8_t> output_;  // bytes the device would not take yet
  Nanos retry_interval_ = 0;         // one character time, between tries while output waits
  Nanos write_due_ = 0;              // when the bytes in output_ are next offered to the device
  std::optional<Nanos> last_read_;
  // The time up to which the bytes read so far could have come at the line's
  // pace; what lies between it and now is the reading allowance.
  std::optional<Nanos> paid_until_;
  // What the UART last asked for, to take the line again after a suspension.
  std::optional<LineSettings> settings_;
  std::optional<std::pair<bool, bool>> modem_lines_;
  int kept_lines_ = 0;  // TIOCM_* bits that the put-back leaves as they are
  bool suspended_ = false;
  // Why the device is not in the UART's current format; reported with the
  // first byte sent in it.
  std::optional<std::string> unmet_format_;
  bool device_lost_ = false;  // a read or write failed for good: stop touching the device
  ErrorSink sink_;
};

}  // namespace varnix::platform
