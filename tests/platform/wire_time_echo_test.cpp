// The echo at wire time: learnt only on a line that echoes late, checked
// against the device's own echoes, and a cut line after a lost or wrong one.

#include "platform/line/wire_time_echo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace varnix::platform::testing {
namespace {

constexpr Nanos ms = nanos_per_ms;
using Mode = WireTimeEcho::Mode;

// 57600 bit/s, 8N2, as the link programs the line.
const LineSettings line{2, 8, Parity::None, 2};

// A device that echoes every byte `echo_delay` after its end (unless told
// to lose one), and sends what a test adds.
class Device final : public LineBackend {
 public:
  void configure(const LineSettings&, Nanos) override {}
  void set_modem_lines(bool, bool, Nanos) override {}
  void transmit(std::uint8_t byte, Nanos, Nanos end) override {
    got.push_back(byte);
    if (echo_delay && lose_echo != got.size()) arrive(end + *echo_delay, byte);
  }
  void service(Nanos now, LineReceiver& rx) override {
    while (!incoming_.empty() && incoming_.begin()->first <= now) {
      const auto [at, byte] = *incoming_.begin();
      incoming_.erase(incoming_.begin());
      rx.receive(byte, at);
    }
  }
  std::optional<Nanos> next_event() const override {
    if (incoming_.empty()) return std::nullopt;
    return incoming_.begin()->first;
  }

  void arrive(Nanos at, std::uint8_t byte) { incoming_.emplace(at, byte); }

  std::optional<Nanos> echo_delay;
  std::size_t lose_echo = 0;  // 1-based; 0: none
  std::vector<std::uint8_t> got;

 private:
  std::multimap<Nanos, std::uint8_t> incoming_;
};

struct Received {
  std::uint8_t byte;
  Nanos arrival;
  Nanos handed;  // when the layer gave it to the UART
};

class WireTimeEchoTest : public ::testing::Test, public LineReceiver {
 protected:
  WireTimeEchoTest() { fresh(); }

  // A new layer on a new device, at time 0.
  void fresh() {
    auto owned = std::make_unique<Device>();
    device = owned.get();
    layer = std::make_unique<WireTimeEcho>(std::move(owned));
    layer->set_fault_sink([this](const std::string& fault) { faults.push_back(fault); });
    layer->configure(line, 0);
    uart.clear();
    faults.clear();
    now = 0;
  }

  void receive(std::uint8_t byte, Nanos arrival) override { uart.push_back({byte, arrival, now}); }

  void run_until(Nanos until) {
    for (auto event = layer->next_event(); event && *event <= until; event = layer->next_event()) {
      now = std::max(now, *event);
      layer->service(now, *this);
    }
    now = until;
    layer->service(now, *this);
  }

  // What the one-wire driver does: sends and waits for the echo (at most
  // `wait`); returns the byte's end.
  Nanos put(std::uint8_t byte, Nanos wait = wire_echo::echo_wait) {
    const std::size_t before = uart.size();
    const Nanos give_up = now + wait;
    const Nanos end = send(byte);
    for (auto event = layer->next_event(); uart.size() == before && event && *event <= give_up;
         event = layer->next_event()) {
      now = std::max(now, *event);
      layer->service(now, *this);
    }
    if (uart.size() == before) run_until(give_up);
    return end;
  }

  Nanos send(std::uint8_t byte) {
    const Nanos end = now + line.character_time();
    layer->transmit(byte, now, end);
    run_until(end);
    return end;
  }

  // A late-echoing line, learnt: eight bytes, each echoed 5 ms late.
  void learn_late_line() {
    device->echo_delay = 5 * ms;
    for (std::uint8_t i = 0; i < wire_echo::echoes_to_learn; ++i) put(i);
    ASSERT_EQ(layer->mode(), Mode::WireTime);
    uart.clear();
  }

  Device* device = nullptr;
  std::unique_ptr<WireTimeEcho> layer;
  std::vector<Received> uart;
  std::vector<std::string> faults;
  Nanos now = 0;
};

TEST_F(WireTimeEchoTest, ALineThatEchoesLateGetsItsEchoesAtWireTime) {
  learn_late_line();
  const Nanos end = put(0x5A);
  ASSERT_EQ(uart.size(), 1u);
  EXPECT_EQ(uart[0].byte, 0x5A);
  EXPECT_EQ(uart[0].handed, end);
  // The device's own echo, 5 ms later, is checked and dropped.
  run_until(end + 10 * ms);
  EXPECT_EQ(uart.size(), 1u);
  EXPECT_TRUE(faults.empty());
}

TEST_F(WireTimeEchoTest, LinesThatEchoAtOnceOrNotAtAllStayWithTheDriver) {
  struct Case {
    const char* what;
    std::optional<Nanos> echo_delay;
  };
  for (const Case& c : {Case{"a direct port", 0}, Case{"within a character", 100'000},
                        Case{"two wires", std::nullopt}}) {
    fresh();
    device->echo_delay = c.echo_delay;
    for (std::uint8_t i = 0; i < 20; ++i) {
      const Nanos end = put(i, 2 * ms);
      device->arrive(now, 0x55);  // an answer after each byte
      run_until(now + 1 * ms);
      if (c.echo_delay) {
        EXPECT_EQ(uart[uart.size() - 2].arrival, end + *c.echo_delay) << c.what;
      }
    }
    EXPECT_EQ(layer->mode(), Mode::Learning) << c.what;
    EXPECT_EQ(uart.size(), c.echo_delay ? 40u : 20u) << c.what;
  }
}

// A wait on the real clock looks for the echo from when its byte has left the
// wire, once the line has shown that it echoes; at wire time the layer hands
// the echoes itself.
TEST_F(WireTimeEchoTest, TheEchoOfTheLastByteIsExpectedOnlyOnALineThatHasEchoed) {
  device->echo_delay = 0;
  const Nanos first_end = now + line.character_time();
  layer->transmit(0x01, now, first_end);
  EXPECT_FALSE(layer->input_expected()) << "nothing has come back yet: maybe two wires";
  run_until(first_end + 1 * ms);
  const Nanos end = now + line.character_time();
  layer->transmit(0x02, now, end);
  EXPECT_EQ(layer->input_expected(), end);
  run_until(end);
  EXPECT_FALSE(layer->input_expected()) << "the echo is in";

  fresh();
  learn_late_line();
  send(0x03);
  EXPECT_FALSE(layer->input_expected());
}

TEST_F(WireTimeEchoTest, AnAnswerComesOnlyAfterTheEchoesOfEverythingSentBeforeIt) {
  learn_late_line();
  device->echo_delay.reset();
  // The adapter brings the three echoes and the answer in one packet.
  Nanos last_end = 0;
  for (const std::uint8_t byte : std::vector<std::uint8_t>{0x02, 0x80, 0x00}) last_end = put(byte);
  const Nanos packet = last_end + 12 * ms;
  for (const std::uint8_t byte : std::vector<std::uint8_t>{0x02, 0x80, 0x00, 0x55})
    device->arrive(packet, byte);
  run_until(packet);
  ASSERT_EQ(uart.size(), 4u);
  EXPECT_EQ(uart[2].handed, last_end);
  EXPECT_EQ(uart[3].byte, 0x55);
  EXPECT_EQ(uart[3].handed, packet);
  EXPECT_TRUE(faults.empty());
}

TEST_F(WireTimeEchoTest, AStrayByteAheadOfAnEchoGoesOnAsADirectLineWouldGiveIt) {
  learn_late_line();
  device->echo_delay.reset();
  const Nanos end = put(0x09);
  put(0x41);
  const Nanos packet = end + 12 * ms;
  for (const std::uint8_t byte : std::vector<std::uint8_t>{0x09, 0xE7, 0x41})
    device->arrive(packet, byte);
  run_until(packet);
  ASSERT_EQ(uart.size(), 3u);
  EXPECT_EQ(uart[2].byte, 0xE7);
  EXPECT_EQ(layer->mode(), Mode::WireTime);
  EXPECT_TRUE(faults.empty());
}

TEST_F(WireTimeEchoTest, ALostOrWrongEchoCutsTheLineUntilTheHostHasTriedAgain) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> comes;  // after the echo of 01h, in one packet
    const char* fault;
  };
  const Case cases[] = {
      {"lost: the next echo in its place", {0x03, 0x55}, "(02h) came back as 03h"},
      {"changed", {0x12, 0x03}, "(02h) came back as 12h"},
      {"lost, and nothing after it", {}, "(02h) did not come back"},
  };
  for (const Case& c : cases) {
    fresh();
    learn_late_line();
    device->echo_delay.reset();
    const Nanos first = put(0x01);
    put(0x02);
    const Nanos last = put(0x03);
    device->arrive(last + 10 * ms, 0x01);
    for (std::uint8_t byte : c.comes) device->arrive(last + 10 * ms, byte);
    run_until(last + 10 * ms);
    if (c.comes.empty()) {
      // Found when the driver itself would have given up on the echo.
      EXPECT_EQ(layer->mode(), Mode::WireTime) << c.what;
      run_until(first + line.character_time() + wire_echo::echo_wait);
    }
    EXPECT_EQ(layer->mode(), Mode::Stopped) << c.what;
    ASSERT_EQ(faults.size(), 1u) << c.what;
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
    EXPECT_EQ(uart.size(), 3u) << c.what << ": the wire-time echoes, nothing of the device's";

    // Cut both ways: what the host sends now gets no echo and does not go out.
    device->arrive(now + 1 * ms, 0x55);
    const std::size_t got = device->got.size();
    put(0x04, 30 * ms);
    EXPECT_EQ(device->got.size(), got) << c.what;
    EXPECT_EQ(uart.size(), 3u) << c.what;
    run_until(now + 100 * ms);
    EXPECT_EQ(layer->mode(), Mode::Learning) << c.what;
    put(0x05, 30 * ms);
    EXPECT_EQ(device->got.back(), 0x05) << c.what;
  }
}

TEST_F(WireTimeEchoTest, WithoutTheHostTryingAgainTheLineStaysCut) {
  // The exchange the fault fell in may not look at its answer: the next
  // one must fail too, however long the host waits before it.
  learn_late_line();
  device->lose_echo = device->got.size() + 1;
  put(0x07);
  put(0x08);
  put(0x09);
  run_until(now + 20 * ms);
  ASSERT_EQ(layer->mode(), Mode::Stopped);
  run_until(now + 5000 * ms);
  EXPECT_EQ(layer->mode(), Mode::Stopped);
}

TEST_F(WireTimeEchoTest, ANewLineFormatIsLearntAfresh) {
  learn_late_line();
  layer->configure(LineSettings{12, 8, Parity::None, 2}, now);
  EXPECT_EQ(layer->mode(), Mode::Learning);
}

}  // namespace
}  // namespace varnix::platform::testing
