// A line that makes its backend only when the UART first uses it.

#include <gtest/gtest.h>

#include <memory>

#include "platform/line/deferred_line.h"
#include "uart_test_line.h"

namespace varnix::platform::testing {
namespace {

// The tests hand DeferredLine a factory that counts its calls, which shows when the backend is
// made and how often. Looking at an unused line must not run the factory, using it runs it once,
// and a null result is final. Sink counts the bytes that come through to the receiver.
struct Sink : LineReceiver {
  void receive(std::uint8_t, Nanos) override { ++bytes; }
  int bytes = 0;
};

TEST(DeferredLine, OpensOnTheFirstUseAndThenForwards) {
  int opens = 0;
  ScriptedLine* inner = nullptr;
  DeferredLine line([&]() -> std::unique_ptr<LineBackend> {
    ++opens;
    auto made = std::make_unique<ScriptedLine>();
    // A borrowed pointer: the line owns the backend once it is returned, so inner is good only
    // while line lives.
    inner = made.get();
    // Already due at 10, yet the service at 100 delivers nothing because no backend exists then.
    // The service at 700 brings it.
    made->arrive(10, 0x55);
    return made;
  });
  Sink sink;
  line.service(100, sink);
  EXPECT_EQ(line.next_event(), std::nullopt);
  EXPECT_EQ(line.wait_descriptor(), -1);
  EXPECT_EQ(opens, 0) << "looking at an unused line opens nothing";

  line.configure(LineSettings{2, 8, Parity::None, 2}, 200);
  line.transmit(0x00, 300, 500);
  line.set_modem_lines(true, true, 600);
  line.service(700, sink);
  EXPECT_EQ(opens, 1);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->configs.size(), 1u);
  EXPECT_EQ(inner->sent.size(), 1u);
  EXPECT_EQ(inner->modem.size(), 1u);
  EXPECT_EQ(sink.bytes, 1);
}

TEST(DeferredLine, ALineThatCannotOpenStaysDeadAndIsTriedOnce) {
  int opens = 0;
  DeferredLine line([&]() -> std::unique_ptr<LineBackend> {
    ++opens;
    return nullptr;
  });
  line.configure(LineSettings{}, 0);
  line.transmit(0x00, 0, 10);
  Sink sink;
  line.service(100, sink);
  EXPECT_EQ(opens, 1);
  EXPECT_FALSE(line.opened());
  EXPECT_EQ(sink.bytes, 0);
}

TEST(DeferredLine, OpenMakesTheBackendBeforeAnyUseAndOnlyOnce) {
  int opens = 0;
  DeferredLine line([&]() -> std::unique_ptr<LineBackend> {
    ++opens;
    // A second call would succeed, so a retry would show both as a non-null open() and as opens ==
    // 2.
    return opens == 1 ? nullptr : std::make_unique<ScriptedLine>();
  });
  EXPECT_EQ(line.open(), nullptr) << "the device could not be had";
  line.configure(LineSettings{}, 0);
  EXPECT_EQ(line.open(), nullptr);
  EXPECT_EQ(opens, 1) << "a failed open is not retried at the first use";
}

}  // namespace
}  // namespace varnix::platform::testing
