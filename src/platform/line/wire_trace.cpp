/*
 * Turns line events into text collected in one string, which goes to the file when it reaches 64
 * KiB, after a quiet spell, or at close. TracingBackend records what passes between the UART and
 * the inner line and forwards it, and its service() and next_event() also drive the quiet-time
 * flush. The log moves one way, from waiting to open to closed: events are kept while it waits and
 * dropped once it has closed or failed to open.
 */
#include "platform/line/wire_trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/line/forwarding_line.h"

namespace varnix::platform {

namespace {

constexpr Nanos quiet_before_flush = 50'000'000;  // 50 ms without traffic
constexpr std::size_t file_buffer_size = 64 * 1024;

}  // namespace

std::shared_ptr<WireTraceLog> WireTraceLog::open(std::unique_ptr<OutputSink> file,
                                                 std::string& error) {
  auto log = prepare(std::move(file));
  if (!log->begin(error)) return nullptr;
  return log;
}

std::shared_ptr<WireTraceLog> WireTraceLog::prepare(std::unique_ptr<OutputSink> file) {
  return std::shared_ptr<WireTraceLog>(new WireTraceLog(std::move(file)));
}

// Only the first call tries the file. Later ones return whether the log is open now and leave
// `error` untouched.
bool WireTraceLog::begin(std::string& error) {
  if (begun_) return open_;
  begun_ = true;
  if (!file_->open(error)) return false;
  open_ = true;
  // Inserted at the front because events recorded before this call are already in the string.
  pending_.insert(0, "# time_us event\n");
  if (pending_.size() >= file_buffer_size) write_out();
  return true;
}

// A failed write is kept by the file and said at close().
void WireTraceLog::write_out() {
  if (!open_) return;
  if (!pending_.empty()) file_->write(pending_.data(), pending_.size());
  pending_.clear();
}

WireTraceLog::WireTraceLog(std::unique_ptr<OutputSink> file) : file_(std::move(file)) {}

// An error found here is lost, so an owner who needs the result calls close() first.
WireTraceLog::~WireTraceLog() {
  std::string ignored;
  close(ignored);
}

void WireTraceLog::write_line(Nanos time, const char* event) {
  if (!open_ && begun_) return;
  // Integer arithmetic, so that the decimals are exact at any run length.
  const char* sign = time < 0 ? "-" : "";
  // Negating as unsigned is defined even for the lowest Nanos. The sign is printed apart because
  // -500 / 1000 is 0 and would lose it: -500 gives "-0.500", 1234567 gives "1234.567".
  const std::uint64_t magnitude =
      time < 0 ? 0 - static_cast<std::uint64_t>(time) : static_cast<std::uint64_t>(time);
  char text[96];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%03" PRIu64 " %s\n", sign, magnitude / 1000,
                magnitude % 1000, event);
  pending_ += text;
  if (pending_.size() >= file_buffer_size) write_out();
  last_event_ = time;
  unflushed_ = true;
}

void WireTraceLog::sent(Nanos time, std::uint8_t byte) {
  char event[16];
  std::snprintf(event, sizeof event, "TX %02X", static_cast<unsigned>(byte));
  write_line(time, event);
}

void WireTraceLog::received(Nanos time, std::uint8_t byte) {
  char event[16];
  std::snprintf(event, sizeof event, "RX %02X", static_cast<unsigned>(byte));
  write_line(time, event);
}

void WireTraceLog::line(Nanos time, const LineSettings& s) {
  char rate[16] = "-";
  if (s.divisor != 0) {
    std::snprintf(rate, sizeof rate, "%" PRIu32, host_rate_for_divisor(s.divisor));
  }
  write_line(time, ("LINE " + std::string(rate) + " " + line_format_name(s)).c_str());
}

void WireTraceLog::modem_lines(Nanos time, bool dtr, bool rts) {
  char event[16];
  std::snprintf(event, sizeof event, "DTR %d RTS %d", dtr ? 1 : 0, rts ? 1 : 0);
  write_line(time, event);
}

void WireTraceLog::comment(const std::string& text) {
  if (file_ == nullptr && begun_) return;
  pending_ += "# " + text + "\n";
  if (pending_.size() >= file_buffer_size) write_out();
}

std::optional<Nanos> WireTraceLog::flush_due() const {
  if (!open_ || !unflushed_) return std::nullopt;
  return last_event_ + quiet_before_flush;
}

void WireTraceLog::idle(Nanos now) {
  // At exactly the time flush_due() gave, the difference equals the limit and the write goes
  // ahead: an event at 200 ms is due at 250 ms. A later start would leave next_event() returning a
  // time already reached.
  if (!open_ || !unflushed_ || now - last_event_ < quiet_before_flush) return;
  write_out();
  unflushed_ = false;
}

// Setting begun_ makes this final even before begin(): a later begin() returns false without
// opening the file. Closing a log that is not open succeeds and commits nothing.
bool WireTraceLog::close(std::string& error) {
  begun_ = true;
  if (!open_) return true;
  write_out();
  open_ = false;
  return file_->commit(error);
}

TracingBackend::TracingBackend(std::unique_ptr<LineBackend> inner,
                               std::shared_ptr<WireTraceLog> log)
    : ForwardingLine(std::move(inner)), log_(std::move(log)) {}

void TracingBackend::configure(const LineSettings& settings, Nanos now) {
  // The empty optional differs from any settings, so the first call is always logged. Unchanged
  // settings are still forwarded.
  if (settings != last_settings_) log_->line(now, settings);
  last_settings_ = settings;
  ForwardingLine::configure(settings, now);
}

void TracingBackend::set_modem_lines(bool dtr, bool rts, Nanos now) {
  const std::pair lines{dtr, rts};
  const bool changed = lines != last_lines_;
  last_lines_ = lines;
  // With an acceptance clock the inner call must come first, since the clock is read when it
  // returns. Otherwise the line carries the time of the request.
  if (acceptance_clock_) {
    ForwardingLine::set_modem_lines(dtr, rts, now);
    if (changed) log_->modem_lines(acceptance_clock_(), dtr, rts);
    return;
  }
  if (changed) log_->modem_lines(now, dtr, rts);
  ForwardingLine::set_modem_lines(dtr, rts, now);
}

void TracingBackend::transmit(std::uint8_t byte, Nanos start, Nanos end) {
  log_->sent(start, byte);
  ForwardingLine::transmit(byte, start, end);
}

void TracingBackend::service(Nanos now, LineReceiver& rx) {
  LookingReceiver tracing(
      rx, [this](std::uint8_t byte, Nanos arrival) { log_->received(arrival, byte); });
  ForwardingLine::service(now, tracing);
  // Comes after the inner service, so bytes just received move last_event_ on before the quiet
  // time is judged.
  log_->idle(now);
}

// The flush counts as an event of its own, so one is reported even when the inner line has nothing
// scheduled.
std::optional<Nanos> TracingBackend::next_event() const {
  const std::optional<Nanos> inner = ForwardingLine::next_event();
  const std::optional<Nanos> flush = log_->flush_due();
  if (!inner) return flush;
  if (!flush) return inner;
  return std::min(*inner, *flush);
}

}  // namespace varnix::platform
