#pragma once
// The pieces of a line layer over another line: a line that hands every call
// on to the one behind it, and a receiver that shows each byte to an observer
// on its way up.
//
// A layer that only looks (the trace, the watch) overrides the calls it looks
// at and hands each on unchanged. A layer may change what goes by (the reset
// line takes the modem lines; the wire-time echo holds, makes and drops
// echoes and so tells its own next event), but whatever it does not override
// reaches the line behind it as called: whether the line is lost, its wait
// handle, its modem lines, suspend and resume. A layer that owns a state of
// the line's (an echo it holds back) overrides every call that state touches.

#include <memory>
#include <utility>

#include "platform/line/line_backend.h"

namespace varnix::platform {

class ForwardingLine : public LineBackend {
 public:
  // `inner` must be non-null.
  explicit ForwardingLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

  void configure(const LineSettings& settings, Nanos now) override {
    inner_->configure(settings, now);
  }
  void set_modem_lines(bool dtr, bool rts, Nanos now) override {
    inner_->set_modem_lines(dtr, rts, now);
  }
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override {
    inner_->transmit(byte, start, end);
  }
  void service(Nanos now, LineReceiver& rx) override { inner_->service(now, rx); }
  std::optional<Nanos> next_event() const override { return inner_->next_event(); }
  void release_output(Nanos now) override { inner_->release_output(now); }
  WaitHandle wait_descriptor() const override { return inner_->wait_descriptor(); }
  bool lost() const override { return inner_->lost(); }
  bool carries_modem_lines() const override { return inner_->carries_modem_lines(); }
  std::optional<ModemStatus> modem_status() const override { return inner_->modem_status(); }
  void keep_modem_line(ModemLine line) override { inner_->keep_modem_line(line); }
  void suspend() override { inner_->suspend(); }
  void resume() override { inner_->resume(); }

  LineBackend& inner() { return *inner_; }
  const LineBackend& inner() const { return *inner_; }

 private:
  std::unique_ptr<LineBackend> inner_;
};

// Calls `look(byte, arrival)` for each byte, then hands it on to `rx`.
template <class Look>
class LookingReceiver final : public LineReceiver {
 public:
  LookingReceiver(LineReceiver& rx, Look look) : rx_(rx), look_(std::move(look)) {}
  void receive(std::uint8_t byte, Nanos arrival) override {
    look_(byte, arrival);
    rx_.receive(byte, arrival);
  }

 private:
  LineReceiver& rx_;
  Look look_;
};

}  // namespace varnix::platform
