// The host's board reset where it meets the device: the order of its line
// changes, their timing from when the device took each one, the key for the
// reset box, and a whole run in-process whose board ends in its application.

#include "programs/varnix/board_reset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/output_file.h"
#include "platform/line/reset_line.h"
#include "platform/line/wire_trace.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "programs/common/host_options.h"
#include "programs/varnix/host_ports.h"
#include "programs/varnix/run_observer.h"
#include "tests/support/temp_directory.h"
#include "varnix/image/image.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/timing/timing.h"

namespace varnix {
namespace {

namespace pf = platform;
using pf::ModemLine;
using pf::ModemWiring;
using pf::Nanos;

constexpr Nanos ms = pf::nanos_per_ms;

// A device that takes each change of its modem lines `lag` after it was
// asked for, as a USB adapter does between its transfers: the machine's
// clock moves on by that much in the call.
class SlowDevice final : public pf::LineBackend {
 public:
  struct Change {
    bool dtr;
    bool rts;
    Nanos asked;  // the machine's time of the call
  };
  SlowDevice(pf::Machine* machine, Nanos lag) : machine_(machine), lag_(lag) {}

  void configure(const pf::LineSettings&, Nanos) override {}
  void set_modem_lines(bool dtr, bool rts, Nanos now) override {
    changes.push_back({dtr, rts, now});
    if (machine_ != nullptr) machine_->run_until(now + lag_);
  }
  void transmit(std::uint8_t, Nanos, Nanos) override {}
  void service(Nanos, pf::LineReceiver&) override {}
  std::optional<Nanos> next_event() const override { return std::nullopt; }
  bool carries_modem_lines() const override { return true; }

  std::vector<Change> changes;

 private:
  pf::Machine* machine_;
  Nanos lag_;
};

class ResetAtTheDevice : public ::testing::Test {
 protected:
  static constexpr Nanos device_lag = 4 * ms;

  void wire(ResetOptions options) {
    options_ = options;
    auto device = std::make_unique<SlowDevice>(&machine_, device_lag);
    device_ = device.get();
    auto line = std::make_unique<pf::ResetLine>(std::move(device), options.line, options.boot,
                                                [this] { return machine_.now(); });
    line_ = line.get();
    machine_.attach_serial(1, std::move(line));
    line_->take();
    reset_.emplace(machine_, options_);
    reset_->use_line(line_, nullptr);
  }

  // The device's changes as "DTR RTS" bits with the time asked, relative to
  // the first.
  std::vector<std::pair<std::string, Nanos>> changes() const {
    std::vector<std::pair<std::string, Nanos>> seen;
    for (const SlowDevice::Change& c : device_->changes) {
      seen.emplace_back(std::string(c.dtr ? "1" : "0") + (c.rts ? "1" : "0"),
                        c.asked - device_->changes.front().asked);
    }
    return seen;
  }

  pf::Machine machine_;
  pf::MachineBinding binding_{machine_};
  ResetOptions options_;
  SlowDevice* device_ = nullptr;
  pf::ResetLine* line_ = nullptr;
  std::optional<BoardReset> reset_;
};

ResetOptions by_line(ModemWiring line) {
  ResetOptions options;
  options.mode = ResetMode::Line;
  options.line = line;
  return options;
}

using Changes = std::vector<std::pair<std::string, Nanos>>;

TEST_F(ResetAtTheDevice, ThePulseIsTimedFromWhenTheDeviceTookTheChange) {
  wire(by_line({ModemLine::Dtr, false}));
  reset_->stage_begins(RunStage::ResetPrompt);
  // Held, then released 100 ms after the device took the hold (4 ms after
  // it was asked for).
  EXPECT_EQ(changes(), (Changes{{"10", 0}, {"00", 100 * ms + device_lag}}));
  EXPECT_EQ(pf::key_read(), reset_box_key);
}

TEST_F(ResetAtTheDevice, TheLinkOpeningLeavesTheResetLineReleased) {
  wire(by_line({ModemLine::Rts, true}));
  // link_open raises DTR, then RTS, and link_close drops both; !rts is
  // released with RTS asserted, and DTR follows MCR.
  std::vector<std::string> levels;
  for (const auto& [dtr, rts] : {std::pair{true, false}, {true, true}, {false, false}}) {
    line_->set_modem_lines(dtr, rts, machine_.now());
    levels.push_back(changes().back().first);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"11", "11", "01"}));
}

TEST_F(ResetAtTheDevice, BootIsHeldBeforeTheResetAndReleasedFiftyMillisecondsAfterIt) {
  ResetOptions options = by_line({ModemLine::Dtr, false});
  options.boot = ModemWiring{ModemLine::Rts, false};
  wire(options);
  reset_->stage_begins(RunStage::ResetPrompt);
  const Nanos release = 100 * ms + 2 * device_lag;  // two changes before it took their time
  EXPECT_EQ(
      changes(),
      (Changes{
          {"01", 0}, {"11", device_lag}, {"01", release}, {"00", release + device_lag + 50 * ms}}));
}

TEST_F(ResetAtTheDevice, AfterResetPulsesOnlyWhenTheOperationSucceeded) {
  ResetOptions options = by_line({ModemLine::Dtr, false});
  options.after = true;
  wire(options);
  reset_->stage_begins(RunStage::Operation);
  reset_->stage_failed(RunStage::Operation);
  reset_->phase_begins(RunPhase::Closing);
  EXPECT_TRUE(device_->changes.empty());

  reset_.emplace(machine_, options);
  reset_->use_line(line_, nullptr);
  reset_->stage_begins(RunStage::Operation);
  reset_->phase_begins(RunPhase::Closing);
  EXPECT_EQ(changes(), (Changes{{"10", 0}, {"00", 100 * ms + device_lag}}));
}

TEST_F(ResetAtTheDevice, NoneOnlyPutsTheKey) {
  ResetOptions options;
  options.mode = ResetMode::None;
  reset_.emplace(machine_, options);
  reset_->stage_begins(RunStage::ResetPrompt);
  EXPECT_EQ(pf::key_read(), reset_box_key);
}

TEST_F(ResetAtTheDevice, AKeyAlreadyInTheRingComesFirst) {
  wire(by_line({ModemLine::Dtr, false}));
  machine_.push_key(pf::key_escape);
  reset_->stage_begins(RunStage::ResetPrompt);
  EXPECT_EQ(pf::key_read(), pf::key_escape);
}

TEST(TraceOfTheLines, AChangeIsStampedWhenTheDeviceTookIt) {
  const std::filesystem::path dir = testing::make_temp_directory("reset-trace");
  std::string error;
  auto log = pf::WireTraceLog::open(
      std::make_unique<pf::OutputWriter>(pf::OutputName{dir / "wire.txt"}, "the trace"), error);
  ASSERT_TRUE(log) << error;
  pf::Machine machine;
  pf::TracingBackend trace(std::make_unique<SlowDevice>(&machine, 3 * ms), log);
  trace.stamp_modem_lines_on_acceptance([&machine] { return machine.now(); });
  machine.run_until(1 * ms);
  trace.set_modem_lines(true, false, machine.now());
  ASSERT_TRUE(log->close(error)) << error;
  std::string text;
  {
    std::ifstream in(dir / "wire.txt");  // closed before the directory goes
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("4000.000 DTR 1 RTS 0\n"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

// The whole run in-process, as the launcher wires it: the board started in
// its application is reset into its ROM loader, written, and started again.
TEST(ResetInProcess, TheBoardEndsInItsApplicationWithTheImageWritten) {
  const std::filesystem::path dir = testing::make_temp_directory("reset-run");
  const std::filesystem::path examples = std::filesystem::path(VARNIX_SOURCE_DIR) / "examples";
  std::filesystem::copy_file(examples / "FIRM.HEX", dir / "FIRM.HEX");
  std::filesystem::copy_file(examples / "qorvinp.bin", dir / "qorvinp.bin");
  const char* argv[] = {
      "varnix",          "FIRM.HEX",        "-q",           "--com2=sim",
      "--clock=virtual", "--sim-start=app", "--reset=!dtr", "--sim-reset-line=!dtr",
      "--after=reset"};
  HostOptions options;
  std::string error;
  ASSERT_TRUE(parse_host_options(static_cast<int>(std::size(argv)), argv, options, error)) << error;
  common_records_reset();
  image_records_reset();
  timing_records_reset();
  serial_records_reset();
  run_records_reset();

  pf::MachineConfig config;
  config.directory = dir;
  pf::Machine machine(config);
  HostPorts ports(machine, options);
  ASSERT_TRUE(ports.attach(error)) << error;
  // The port is made ready before the reset takes its line.
  struct PortReady : RunObserver {
    HostPorts& ports;
    explicit PortReady(HostPorts& run_ports) : ports(run_ports) {}
    void plan_read(const RunPlan& plan) override {
      std::string why;
      EXPECT_TRUE(ports.prepare_run_port(plan.port_index, why)) << why;
    }
  } ready(ports);
  BoardReset reset(machine, options.reset, &ports);
  RunObservers observers;
  observers.add(ready);
  observers.add(reset);
  machine.end_input();  // nobody at the keyboard
  RunOutcome outcome;
  {
    pf::MachineBinding binding(machine);
    RunRequest request;
    request.args = options.varnix_args;
    request.host = observers.host(machine);
    outcome = run_varnix(request);
  }
  EXPECT_EQ(outcome.exit_code, 0) << machine.screen_text();
  ASSERT_NE(ports.sim(), nullptr);
  EXPECT_EQ(ports.sim()->state(), board::BoardState::App);
  EXPECT_EQ(ports.sim()->flash()[0x8000], 0xC3) << "the first byte of FIRM.HEX";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnix
