#include "platform/line/wire_time_echo.h"

#include <algorithm>
#include <cstdio>

namespace varnix::platform {

using namespace wire_echo;

namespace {

std::string hex(std::uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
  return std::string(text) + "h";
}

}  // namespace

// What the device sends, on its way to the UART through the layer.
class WireTimeEcho::DeviceBytes final : public LineReceiver {
 public:
  DeviceBytes(WireTimeEcho& layer, LineReceiver& rx) : layer_(layer), rx_(rx) {}
  void receive(std::uint8_t byte, Nanos arrival) override { layer_.take(byte, arrival, rx_); }

 private:
  WireTimeEcho& layer_;
  LineReceiver& rx_;
};

WireTimeEcho::WireTimeEcho(std::unique_ptr<LineBackend> inner) : ForwardingLine(std::move(inner)) {}

void WireTimeEcho::configure(const LineSettings& settings, Nanos now) {
  // Another format is another line as far as its echoes go.
  character_ = settings.character_time();
  echo_held_back_ = false;
  longest_delay_ = 0;
  start_learning();
  inner().configure(settings, now);
}

void WireTimeEcho::set_modem_lines(bool dtr, bool rts, Nanos now) {
  inner().set_modem_lines(dtr, rts, now);
}

void WireTimeEcho::transmit(std::uint8_t byte, Nanos start, Nanos end) {
  seen(end);
  if (mode_ == Mode::Learning) {
    // The driver sends the next byte only once the echo is in: an echo still
    // due means the line did not echo that byte.
    if (awaited_) echoes_in_a_row_ = 0;
    awaited_ = Sent{byte, end};
  } else if (mode_ == Mode::WireTime) {
    unechoed_.push_back(Sent{byte, end});
  } else {
    // A cut line: as on a direct line after a lost echo, nothing goes out.
    host_tried_ = true;
    return;
  }
  inner().transmit(byte, start, end);
}

void WireTimeEcho::service(Nanos now, LineReceiver& rx) {
  hand_echoes(now, rx);
  DeviceBytes device(*this, rx);
  inner().service(now, device);
  if (mode_ == Mode::WireTime && !unechoed_.empty() && unechoed_.front().end + echo_wait <= now) {
    fault(echo_fault(), now);
  }
  if (stopped_long_enough(now)) start_learning();
}

std::optional<Nanos> WireTimeEcho::next_event() const {
  std::optional<Nanos> next = inner().next_event();
  const auto consider = [&next](Nanos time) {
    if (!next || time < *next) next = time;
  };
  if (mode_ == Mode::WireTime && handed_ < unechoed_.size()) consider(unechoed_[handed_].end);
  if (mode_ == Mode::WireTime && !unechoed_.empty()) consider(unechoed_.front().end + echo_wait);
  if (mode_ == Mode::Stopped && host_tried_) consider(last_traffic_ + quiet_time());
  return next;
}

// While learning, on a line that has echoed: the echo of the byte just sent.
// (At wire time the layer hands the echoes itself, as events of its own.)
std::optional<Nanos> WireTimeEcho::input_expected() const {
  if (mode_ != Mode::Learning || !awaited_ || echoes_in_a_row_ == 0) return std::nullopt;
  return awaited_->end;
}

void WireTimeEcho::take(std::uint8_t byte, Nanos arrival, LineReceiver& rx) {
  seen(arrival);
  switch (mode_) {
    case Mode::Learning:
      learn(byte, arrival, rx);
      break;
    case Mode::WireTime:
      check(byte, arrival, rx);
      break;
    case Mode::Stopped:
      break;  // what was on its way when the line failed
  }
}

void WireTimeEcho::learn(std::uint8_t byte, Nanos arrival, LineReceiver& rx) {
  if (awaited_) {
    if (awaited_->byte == byte) {
      note_delay(*awaited_, arrival);
      ++echoes_in_a_row_;
    } else {
      echoes_in_a_row_ = 0;  // something else came where the echo was due
    }
    awaited_.reset();
  }
  rx.receive(byte, arrival);
  if (echoes_in_a_row_ >= echoes_to_learn && echo_held_back_) {
    mode_ = Mode::WireTime;
  }
}

void WireTimeEcho::check(std::uint8_t byte, Nanos arrival, LineReceiver& rx) {
  if (unechoed_.empty()) {
    rx.receive(byte, arrival);  // an answer: every echo before it is in
    return;
  }
  const Sent sent = unechoed_.front();
  if (sent.byte != byte) {
    if (stray_) {
      fault(echo_fault(), arrival);
    } else {
      // A stray byte ahead of the echo, or the echo lost or changed: the next byte tells.
      stray_ = Received{byte, arrival};
    }
    return;
  }
  if (stray_) {
    // The UART gets a stray byte of the line as it would on a direct line.
    rx.receive(stray_->byte, stray_->arrival);
    stray_.reset();
  }
  note_delay(sent, arrival);
  unechoed_.pop_front();
  if (handed_ > 0) {
    --handed_;
  } else {
    rx.receive(byte, arrival);  // the device was quicker than the wire's own time
  }
}

void WireTimeEcho::hand_echoes(Nanos now, LineReceiver& rx) {
  if (mode_ != Mode::WireTime) return;
  while (handed_ < unechoed_.size() && unechoed_[handed_].end <= now) {
    rx.receive(unechoed_[handed_].byte, unechoed_[handed_].end);
    ++handed_;
  }
}

void WireTimeEcho::note_delay(const Sent& sent, Nanos arrival) {
  const Nanos delay = arrival - sent.end;
  longest_delay_ = std::max(longest_delay_, delay);
  if (delay > character_) echo_held_back_ = true;
}

std::string WireTimeEcho::echo_fault() const {
  const std::string echo = "the echo of a byte sent (" + hex(unechoed_.front().byte) + ")";
  return stray_ ? echo + " came back as " + hex(stray_->byte) : echo + " did not come back";
}

void WireTimeEcho::fault(const std::string& what, Nanos now) {
  mode_ = Mode::Stopped;
  host_tried_ = false;
  stray_.reset();
  unechoed_.clear();
  handed_ = 0;
  seen(now);
  const std::string message = what + "; the line is cut until the exchange has failed";
  if (sink_) {
    sink_(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void WireTimeEcho::start_learning() {
  mode_ = Mode::Learning;
  awaited_.reset();
  echoes_in_a_row_ = 0;
  unechoed_.clear();
  handed_ = 0;
  stray_.reset();
}

// The exchange under way when the line failed may not look at its answer
// (the start header's is not examined), so the line stays cut until the host
// has tried to send again and has seen nothing come back. The host's own
// echo wait then fails that exchange too, exactly as after a lost echo on a
// direct line.
bool WireTimeEcho::stopped_long_enough(Nanos now) const {
  return mode_ == Mode::Stopped && host_tried_ && last_traffic_ + quiet_time() <= now;
}

// Long enough for everything still on its way to have come in: twice the
// longest echo delay seen, and a few characters more.
Nanos WireTimeEcho::quiet_time() const {
  constexpr int spare_characters = 4;
  return 2 * longest_delay_ + spare_characters * std::max<Nanos>(character_, nanos_per_ms / 4);
}

}  // namespace varnix::platform
