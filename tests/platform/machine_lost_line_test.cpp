// A host device that is gone: the machine's waits stop taking real time, and
// the program can ask whether anything can still end a wait.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/output_file.h"
#include "platform/line/deferred_line.h"
#include "platform/line/line_watch.h"
#include "platform/line/wire_time_echo.h"
#include "platform/line/wire_trace.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace varnix::platform {
namespace {

// A line whose device can be made to vanish.
class VanishingLine final : public LineBackend {
 public:
  explicit VanishingLine(bool& gone) : gone_(gone) {}
  void configure(const LineSettings&, Nanos) override {}
  void set_modem_lines(bool, bool, Nanos) override {}
  void transmit(std::uint8_t, Nanos, Nanos) override {}
  void service(Nanos, LineReceiver&) override {}
  std::optional<Nanos> next_event() const override { return std::nullopt; }
  bool lost() const override { return gone_; }
  void suspend() override { ++suspended_; }
  void resume() override { ++resumed_; }

  int suspended_ = 0;
  int resumed_ = 0;

 private:
  bool& gone_;
};

// Every layer the host puts between the UART and its device passes on that
// the device is gone, and the hand-back for job control.
TEST(LineLayers, PassOnALostDeviceAndTheHandBack) {
  const std::filesystem::path trace_file =
      std::filesystem::temp_directory_path() / ("varnix-lost-" + std::to_string(::getpid()));
  std::string error;
  auto log = WireTraceLog::open(
      std::make_unique<OutputWriter>(OutputName{trace_file}, trace_file.string()), error);
  ASSERT_NE(log, nullptr) << error;
  using Wrap = std::function<std::unique_ptr<LineBackend>(std::unique_ptr<LineBackend>)>;
  const std::pair<const char*, Wrap> layers[] = {
      {"deferred",
       [](std::unique_ptr<LineBackend> inner) {
         auto shared = std::make_shared<std::unique_ptr<LineBackend>>(std::move(inner));
         auto line = std::make_unique<DeferredLine>([shared] { return std::move(*shared); });
         line->configure({}, 0);  // the first use opens it
         return line;
       }},
      {"trace",
       [&log](std::unique_ptr<LineBackend> inner) {
         return std::make_unique<TracingBackend>(std::move(inner), log);
       }},
      {"watch",
       [](std::unique_ptr<LineBackend> inner) {
         return std::make_unique<WatchedLine>(std::move(inner), std::make_shared<LineWatch>());
       }},
      {"echo at wire time",
       [](std::unique_ptr<LineBackend> inner) {
         return std::make_unique<WireTimeEcho>(std::move(inner));
       }},
  };
  for (const auto& [what, wrap] : layers) {
    SCOPED_TRACE(what);
    bool gone = false;
    auto device = std::make_unique<VanishingLine>(gone);
    VanishingLine& seen = *device;
    auto line = wrap(std::move(device));
    EXPECT_FALSE(line->lost());
    gone = true;
    EXPECT_TRUE(line->lost());
    line->suspend();
    line->resume();
    EXPECT_EQ(seen.suspended_, 1);
    EXPECT_EQ(seen.resumed_, 1);
  }
  log.reset();
  std::filesystem::remove(trace_file);
}

MachineConfig real_clock() {
  MachineConfig config;
  config.clock = ClockKind::Real;
  return config;
}

TEST(LostLine, WaitsOnTheRealClockPassAtOnceOnceTheDeviceIsGone) {
  bool gone = false;
  Machine machine(real_clock());
  MachineBinding binding(machine);
  machine.attach_serial(1, std::make_unique<VanishingLine>(gone));
  EXPECT_FALSE(serial_line_lost());

  gone = true;
  EXPECT_TRUE(serial_line_lost());
  // Ten hours of time-outs: on the real clock this would outlast any test
  // run, so finishing at all shows that they passed at once.
  const Nanos start = machine.now();
  for (int i = 0; i < 600; ++i) delay_ms(60'000);
  const std::uint32_t ticks_before = bios_read_dword(bios::tick_count);
  for (int i = 0; i < 1000; ++i) cpu_relax();
  EXPECT_GE(machine.now() - start, 36'000 * nanos_per_s);
  // The ticks still fall in their order while time runs ahead.
  EXPECT_GT(bios_read_dword(bios::tick_count), ticks_before);
}

TEST(KeyCanCome, OnlyWhileAKeyIsOnItsWay) {
  Machine machine;  // no host keyboard: only the keys a test gives
  MachineBinding binding(machine);
  EXPECT_FALSE(key_can_come());
  machine.schedule_key(machine.now() + nanos_per_s, 'x');
  EXPECT_TRUE(key_can_come());
  delay_ms(2000);
  EXPECT_TRUE(key_can_come()) << "the key waits in the ring";
  EXPECT_EQ(key_read(), 'x');
  EXPECT_FALSE(key_can_come());
}

}  // namespace
}  // namespace varnix::platform
