// The wire trace: every call reaches the inner backend unchanged, and the
// file shows each event in order with its machine time.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host/output_file.h"
#include "platform/line/wire_trace.h"
#include "tests/support/temp_directory.h"
#include "tests/support/test_host.h"

namespace varnix::platform {
namespace {

using ::testing::ElementsAre;

struct Arrival {
  std::uint8_t byte;
  Nanos time;
  bool operator==(const Arrival&) const = default;
};

// Records what reaches it and hands out scripted arrivals when they are due.
class ScriptedBackend final : public LineBackend {
 public:
  std::vector<std::string> calls;
  std::vector<Arrival> script;

  void configure(const LineSettings& s, Nanos now) override {
    calls.push_back("configure " + std::to_string(s.divisor) + " @" + std::to_string(now));
  }
  void set_modem_lines(bool dtr, bool rts, Nanos now) override {
    calls.push_back("modem " + std::to_string(dtr) + std::to_string(rts) + " @" +
                    std::to_string(now));
  }
  void transmit(std::uint8_t byte, Nanos start, Nanos end) override {
    calls.push_back("transmit " + std::to_string(byte) + " @" + std::to_string(start) + "-" +
                    std::to_string(end));
  }
  void service(Nanos now, LineReceiver& rx) override {
    while (!script.empty() && script.front().time <= now) {
      rx.receive(script.front().byte, script.front().time);
      script.erase(script.begin());
    }
  }
  std::optional<Nanos> next_event() const override {
    return script.empty() ? std::nullopt : std::optional<Nanos>(script.front().time);
  }
  WaitHandle wait_descriptor() const override { return 42; }
};

struct Collector final : LineReceiver {
  std::vector<Arrival> arrivals;
  void receive(std::uint8_t byte, Nanos at) override { arrivals.push_back({byte, at}); }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The trace's own file, by the output rule.
std::unique_ptr<OutputSink> trace_file(const std::filesystem::path& path) {
  return std::make_unique<OutputWriter>(OutputName{path}, "the trace file " + path.string());
}

// What is on the disk of a trace not yet closed: the file beside its name.
std::string written_beside(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) return read_file(entry.path());
  }
  return "(no file)";
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::filesystem::temp_directory_path() /
           ("varnix_trace_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    std::string error;
    log = WireTraceLog::open(trace_file(path), error);
    ASSERT_NE(log, nullptr) << error;
    auto scripted = std::make_unique<ScriptedBackend>();
    inner = scripted.get();
    tracing = std::make_unique<TracingBackend>(std::move(scripted), log);
  }
  // The file closed first: an open file cannot be removed on every host.
  void TearDown() override {
    tracing.reset();
    log.reset();
    std::filesystem::remove(path);
  }

  // Drops the tracer and the test's share of the log, which closes the file.
  std::string finished_trace() {
    tracing.reset();
    log.reset();
    return read_file(path);
  }

  std::filesystem::path path;
  std::shared_ptr<WireTraceLog> log;
  ScriptedBackend* inner = nullptr;
  std::unique_ptr<TracingBackend> tracing;
};

TEST_F(TraceTest, WritesEveryEventInOrderWithItsTime) {
  inner->script = {{0x55, 2'345'678}, {0x0D, 2'400'001}};
  tracing->configure({0, 8, Parity::None, 1}, 0);
  tracing->configure({11, 8, Parity::None, 2}, 5);
  tracing->configure({2, 8, Parity::None, 2}, 12'000);
  tracing->set_modem_lines(true, true, 1'000'500);
  tracing->transmit(0x00, 1'500'000, 1'691'000);
  tracing->service(2'500'000, *std::make_unique<Collector>());
  tracing->configure({1, 7, Parity::Mark, 1}, 3'000'000);
  tracing->set_modem_lines(false, true, 3'000'001);

  EXPECT_EQ(finished_trace(),
            "# time_us event\n"
            "0.000 LINE - 8N1\n"
            "0.005 LINE 10473 8N2\n"
            "12.000 LINE 57600 8N2\n"
            "1000.500 DTR 1 RTS 1\n"
            "1500.000 TX 00\n"
            "2345.678 RX 55\n"
            "2400.001 RX 0D\n"
            "3000.000 LINE 115200 7M1\n"
            "3000.001 DTR 0 RTS 1\n");
}

TEST_F(TraceTest, ForwardsEveryCallUnchanged) {
  inner->script = {{0xAA, 100}, {0xBB, 900}};
  EXPECT_EQ(tracing->wait_descriptor(), 42);
  EXPECT_EQ(tracing->next_event(), std::optional<Nanos>(100));

  // Repeats are left out of the trace but still reach the device.
  tracing->configure({2, 8, Parity::None, 2}, 1);
  tracing->configure({2, 8, Parity::None, 2}, 2);
  tracing->set_modem_lines(true, false, 3);
  tracing->set_modem_lines(true, false, 4);
  tracing->transmit(0x7F, 10, 201);
  Collector rx;
  tracing->service(500, rx);

  EXPECT_THAT(inner->calls, ElementsAre("configure 2 @1", "configure 2 @2", "modem 10 @3",
                                        "modem 10 @4", "transmit 127 @10-201"));
  EXPECT_THAT(rx.arrivals, ElementsAre(Arrival{0xAA, 100}));
  EXPECT_EQ(tracing->next_event(), std::optional<Nanos>(900));
  EXPECT_EQ(finished_trace(),
            "# time_us event\n0.001 LINE 57600 8N2\n0.003 DTR 1 RTS 0\n0.010 TX 7F\n0.100 RX AA\n");
}

TEST_F(TraceTest, WritesTheTraceOutOnceTheLineFallsQuiet) {
  tracing->transmit(0x00, 1'000, 2'000);
  Collector rx;
  tracing->service(10'000'000, rx);  // 10 ms later: still in the middle of an exchange
  EXPECT_EQ(written_beside(path), "");
  tracing->service(600'000'000, rx);  // a time-out's worth of silence: a hang looks like this
  EXPECT_EQ(written_beside(path), "# time_us event\n1.000 TX 00\n");
  EXPECT_FALSE(std::filesystem::exists(path));  // the name takes the trace whole, at its close
}

TEST(TraceOpen, SaysPlainlyWhyTheFileCannotBeCreated) {
  std::string error;
  EXPECT_EQ(WireTraceLog::open(trace_file("/nonexistent/dir/trace.txt"), error), nullptr);
  EXPECT_EQ(error,
            "cannot open the trace file /nonexistent/dir/trace.txt: it lies in /nonexistent/dir, "
            "a directory that does not exist");
}

// A device of the test's own that takes no byte, as a full disk does.
TEST(TraceClose, ReportsAWriteThatFailed) {
  const std::filesystem::path dir = varnix::testing::make_temp_directory("varnix-trace");
  const std::filesystem::path full = dir / "full";
  if (!varnix::testing::make_full_device(full)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no device node can be made here (not root)";
  }
  std::string error;
  auto log = WireTraceLog::open(trace_file(full), error);
  ASSERT_NE(log, nullptr) << error;
  log->sent(0, 0x55);
  EXPECT_FALSE(log->close(error));
  EXPECT_EQ(error, "cannot write the trace file " + full.string() + ": No space left on device");
  EXPECT_TRUE(varnix::testing::is_character_device(full));
  std::filesystem::remove_all(dir);
}

TEST(TraceOpen, ALinkAtTheNameIsNotFollowed) {
  const std::filesystem::path dir = varnix::testing::make_temp_directory("varnix-trace");
  std::ofstream(dir / "victim") << "precious";
  std::filesystem::create_symlink(dir / "victim", dir / "trace.txt");
  std::string error;
  EXPECT_EQ(WireTraceLog::open(trace_file(dir / "trace.txt"), error), nullptr);
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  std::ifstream in(dir / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  std::filesystem::remove_all(dir);
}

// Events before the file may be made are kept, and written first.
TEST(TracePrepare, MakesTheFileOnlyAtItsBeginning) {
  const std::filesystem::path dir = varnix::testing::make_temp_directory("varnix-trace");
  const std::filesystem::path file = dir / "trace.txt";
  auto log = WireTraceLog::prepare(trace_file(file));
  log->sent(1000, 0x55);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::string error;
  ASSERT_TRUE(log->begin(error)) << error;
  log->received(2000, 0xAA);
  ASSERT_TRUE(log->close(error)) << error;
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "# time_us event\n1.000 TX 55\n2.000 RX AA\n");
  in.close();  // an open file cannot be removed on every host
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnix::platform
