#pragma once
// The wire trace: a protocol analyser on the UART's wire. TracingBackend sits
// between the UART model and the real backend and writes every event to a
// text file, one line each, in the order the events happened:
//
//   <time> TX <hh>                   the host sent a byte; time: its start bit
//   <time> RX <hh>                   the host received a byte; time: its arrival
//   <time> LINE <rate> <format>      the line format, e.g. "LINE 10473 8N2";
//                                    rate is 115200/divisor rounded to bit/s,
//                                    "-" while the divisor is 0
//   <time> DTR <0|1> RTS <0|1>       the modem lines after a change
//
// <time> is the machine time in microseconds with three decimals
// ("1234.567"); <hh> is two upper-case hex digits. Lines starting with '#'
// are comments (a reset pulse that the host made is told in one, with its
// length). LINE and DTR/RTS lines appear only when the value changes.
// `grep ' RX '` gives every byte received.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/line/forwarding_line.h"
#include "platform/line/line_backend.h"
#include "platform/types/output_sink.h"

namespace varnix::platform {

class WireTraceLog {
 public:
  // The trace written to `file`, opened now; null with `error` in plain
  // words ("cannot create the trace file x: Permission denied") when it
  // cannot be.
  static std::shared_ptr<WireTraceLog> open(std::unique_ptr<OutputSink> file, std::string& error);
  // A trace whose file is opened only at begin(), once the run has checked
  // that it may be written; events until then are kept and written first.
  static std::shared_ptr<WireTraceLog> prepare(std::unique_ptr<OutputSink> file);
  // false with `error` as for open().
  bool begin(std::string& error);

  ~WireTraceLog();
  WireTraceLog(const WireTraceLog&) = delete;
  WireTraceLog& operator=(const WireTraceLog&) = delete;

  void sent(Nanos time, std::uint8_t byte);
  void received(Nanos time, std::uint8_t byte);
  void line(Nanos time, const LineSettings& settings);
  void modem_lines(Nanos time, bool dtr, bool rts);
  // A line "# text" among the events, for what the host did on the line.
  void comment(const std::string& text);
  // Called as the machine runs: once the line has been quiet for a while the
  // trace is written out, so a run that hangs (and is then killed) still
  // leaves everything up to the hang on disk.
  void idle(Nanos now);
  // When idle() will next write the trace out, or nullopt when nothing waits.
  std::optional<Nanos> flush_due() const;

  // Writes everything out and commits the file; false with `error` when a
  // write failed at any point (a full disk). Further events are dropped.
  bool close(std::string& error);

 private:
  explicit WireTraceLog(std::unique_ptr<OutputSink> file);
  void write_line(Nanos time, const char* event);
  void write_out();

  std::unique_ptr<OutputSink> file_;
  bool open_ = false;  // begun, and neither failed to open nor closed
  Nanos last_event_ = 0;
  bool unflushed_ = false;
  bool begun_ = false;
  // The lines not written out yet (all of them before begin()).
  std::string pending_;
};

class TracingBackend final : public ForwardingLine {
 public:
  // Both must be non-null; several backends may share one log.
  TracingBackend(std::unique_ptr<LineBackend> inner, std::shared_ptr<WireTraceLog> log);

  void configure(const LineSettings& settings, Nanos now) override;
  void set_modem_lines(bool dtr, bool rts, Nanos now) override;
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override;
  void service(Nanos now, LineReceiver& rx) override;
  std::optional<Nanos> next_event() const override;

  // From here on a change of the modem lines is recorded at `clock`'s time
  // once the device below has accepted it, rather than when it was asked
  // for: where the host times a reset pulse, the trace shows its true length.
  void stamp_modem_lines_on_acceptance(std::function<Nanos()> clock) {
    acceptance_clock_ = std::move(clock);
  }

 private:
  std::shared_ptr<WireTraceLog> log_;
  std::function<Nanos()> acceptance_clock_;
  // The UART reprograms the backend at every register write of a setup;
  // the trace shows a LINE or DTR/RTS line only when something changed.
  std::optional<LineSettings> last_settings_;
  std::optional<std::pair<bool, bool>> last_lines_;
};

}  // namespace varnix::platform
