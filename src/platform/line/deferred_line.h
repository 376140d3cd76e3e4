#pragma once
// A line whose backend is made only when the UART first uses the line: the
// first line setting, modem-line change or byte. A host serial device behind
// it is opened (and locked) only if the run really programs that port, so
// the other ports stay free for other programs, and a port the run never
// touches is never reported as unavailable.

#include <functional>
#include <memory>

#include "platform/line/line_backend.h"

namespace varnix::platform {

class DeferredLine final : public LineBackend {
 public:
  // `open` makes the backend; it may report its own failure and return null,
  // and the line then stays dead (nothing sent, nothing received). It is
  // called once at most.
  using Opener = std::function<std::unique_ptr<LineBackend>()>;
  explicit DeferredLine(Opener open) : open_(std::move(open)) {}

  void configure(const LineSettings& settings, Nanos now) override {
    if (LineBackend* line = used()) line->configure(settings, now);
  }
  void set_modem_lines(bool dtr, bool rts, Nanos now) override {
    if (LineBackend* line = used()) line->set_modem_lines(dtr, rts, now);
  }
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override {
    if (LineBackend* line = used()) line->transmit(byte, start, end);
  }
  void service(Nanos now, LineReceiver& rx) override {
    if (inner_) inner_->service(now, rx);
  }
  std::optional<Nanos> next_event() const override {
    return inner_ ? inner_->next_event() : std::nullopt;
  }
  void release_output(Nanos now) override {
    if (inner_) inner_->release_output(now);
  }
  WaitHandle wait_descriptor() const override {
    return inner_ ? inner_->wait_descriptor() : no_wait_handle;
  }
  bool lost() const override { return inner_ && inner_->lost(); }
  bool carries_modem_lines() const override { return inner_ && inner_->carries_modem_lines(); }
  std::optional<ModemStatus> modem_status() const override {
    return inner_ ? inner_->modem_status() : std::nullopt;
  }
  void keep_modem_line(ModemLine line) override {
    if (inner_) inner_->keep_modem_line(line);
  }
  void suspend() override {
    if (inner_) inner_->suspend();
  }
  void resume() override {
    if (inner_) inner_->resume();
  }

  bool opened() const { return inner_ != nullptr; }
  // Makes the backend now, if that was not tried yet, so that a device that
  // cannot be had is known before the program touches the port. Null when it
  // could not be made.
  LineBackend* open() { return used(); }

 private:
  LineBackend* used() {
    if (open_) {
      inner_ = open_();
      open_ = nullptr;
    }
    return inner_.get();
  }

  Opener open_;
  std::unique_ptr<LineBackend> inner_;
};

}  // namespace varnix::platform
