/*
 * Drives run_sequence from start to exit on a simulated PC with a board attached, and judges a run
 * by its exit code, the bytes sent, the flash content, the screen and the calls made to the host.
 * Keys are queued before the run starts, because the run does not come back to the test until it
 * ends. The RunSequence fixture supplies the PC, the board in its ROM loader and a loader file,
 * and RunHostHeard adds a record of the host's callbacks. The last test builds its own machine
 * with a line that ends the process on the first byte, to check what is restored.
 */
#include "varnix/app/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/support/sim_pc.h"
#include "varnix/image/image.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/timing/timing.h"

namespace varnix {
namespace {

namespace pf = platform;

// The exit code of one in-process run.
int run_program(std::vector<std::string> args, const RunHost& host = {}) {
  // The name must go in before the pointers are collected, since inserting moves the strings. The
  // records are reset next, so that a run does not start with what an earlier one left.
  args.insert(args.begin(), "varnix");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  run_records_reset();
  // A run ends by throwing ProcessExit even when it succeeds, with code 0, so nothing is returned
  // after the try block.
  try {
    run_sequence(static_cast<int>(argv.size()), argv.data(), host);
  } catch (const pf::ProcessExit& exit) {
    return exit.code;
  }
}

// Beside the input file, whatever dots its directories have.
TEST(DumpFileName, TheInputFilesNameWithoutItsExtension) {
  struct Case {
    const char* first;
    const char* dump;
  };
  // The name is cut at the first dot of its last component, so A.B.C gives A.dmp. A dot at the
  // very start of that component does not count, which keeps .HIDDEN whole, and neither do dots in
  // the directories, as in V1.2. Slash, backslash and the drive's colon each end the directory
  // part.
  const Case cases[] = {
      {"FIRM.HEX", "FIRM.dmp"},     {"flash.dmp", "flash.dmp"},
      {"FIRMWARE", "FIRMWARE.dmp"}, {"..\\OUT\\FIRM.HEX", "..\\OUT\\FIRM.dmp"},
      {"./FIRM.HEX", "./FIRM.dmp"}, {"D:\\V1.2\\PROG.BIN", "D:\\V1.2\\PROG.dmp"},
      {"D:FIRM.HEX", "D:FIRM.dmp"}, {"OUT/.HIDDEN.HEX", "OUT/.HIDDEN.dmp"},
      {"A.B.C", "A.dmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_dump_file_name(c.first), c.dump) << c.first;
}

class RunSequence : public ::testing::Test {
 protected:
  // Writes the file that the settings name as the default loader, so runs with a bootstrap need no
  // -s. The member pc is declared below but is already built when this body runs.
  RunSequence() { pc.write_file("qorvinp.bin", std::vector<std::uint8_t>(100, 0x5A)); }
  testing::SimPc pc{rom_board()};

  // Static because it supplies the initialiser of pc while the fixture is still under
  // construction.
  static testing::SimPcOptions rom_board() {
    testing::SimPcOptions options;
    options.board.start = board::BoardState::RomLoader;
    return options;
  }
};

TEST_F(RunSequence, ANameWithHexAnywhereIsReadAsIntelHex) {
  // The directory part counts: HEXDATA\PROG.BIN holds HEX records.
  std::filesystem::create_directory(pc.dir() / "hexdata");
  // The first record puts four bytes at address 0010h. Its checksum makes the sum of the bytes 0
  // modulo 256: 04 + 00 + 10 + 00 + 01 + 02 + 03 + 04 = 1Eh, and 1Eh + E2h = 100h. Read as binary,
  // the text would have gone to 8000h instead.
  const std::string record = ":0400100001020304E2\n:00000001FF\n";
  pc.write_file("hexdata/prog.bin", std::vector<std::uint8_t>(record.begin(), record.end()));
  pc.machine().push_keys("\n");
  EXPECT_EQ(run_program({"HEXDATA\\PROG.BIN", "-q"}), 0)
      << pc.screen() << testing::hex_bytes(pc.sent_bytes());
  EXPECT_EQ(pc.board().flash()[0x10], 0x01);
  EXPECT_EQ(pc.board().flash()[0x13], 0x04);
  EXPECT_EQ(dump_file_name, "HEXDATA\\PROG.dmp");
}

TEST_F(RunSequence, KeysTypedAheadOfTheResetAreEmptiedBeforeTheBootstrap) {
  // The first key answers the box; the rest would otherwise reach the write's
  // ESC test at its first mark.
  pc.write_file("PROG.BIN", {0x11, 0x22, 0x33});
  // The line feed answers the reset box and the two ESC codes are the keys that must be gone
  // before the write begins.
  pc.machine().push_keys("\n\x1b\x1b");
  EXPECT_EQ(run_program({"PROG.BIN", "-q"}), 0) << pc.screen();
  EXPECT_EQ(pc.board().flash()[0x8000], 0x11);
  EXPECT_NE(pc.screen().find("Записано: 3 байт"), std::string::npos) << pc.screen();
}

// The exit code and the stored outcome are both checked, since the outcome is a global that stays
// readable after the exit.
TEST_F(RunSequence, EscAtTheResetBoxSendsNothing) {
  pc.write_file("PROG.BIN", {0x11});
  pc.machine().push_key(pf::key_escape);
  EXPECT_EQ(run_program({"PROG.BIN", "-q"}), 1);
  EXPECT_TRUE(pc.sent_bytes().empty()) << testing::hex_bytes(pc.sent_bytes());
  EXPECT_EQ(outcome, 1);
}

// What the host hears of a run: "link", then "begin" and "failed" of each stage.
class RunHostHeard : public RunSequence {
 protected:
  // The callbacks append to a local list by reference, which is sound because the run ends inside
  // this function. A failed callback is recorded under the same stage name as its beginning, so
  // the order of the strings is the order of events.
  std::vector<std::string> heard_in(const std::vector<std::string>& args, int exit_code) {
    std::vector<std::string> heard;
    const auto name = [](RunStage stage) -> std::string {
      switch (stage) {
        case RunStage::ResetPrompt:
          return "prompt";
        case RunStage::Bootstrap:
          return "bootstrap";
        case RunStage::Operation:
          return "operation";
        default:  // stages these runs do not look at
          break;
      }
      // A stage without a name is still recorded, as "begin ?", so an unexpected one fails the
      // comparison instead of passing unseen.
      return "?";
    };
    RunHost host;
    host.before_link = [&](const RunPlan&) { heard.push_back("link"); };
    host.stage_begins = [&](RunStage stage) { heard.push_back("begin " + name(stage)); };
    host.stage_failed = [&](RunStage stage) { heard.push_back("failed " + name(stage)); };
    pc.write_file("PROG.BIN", {0x11});
    EXPECT_EQ(run_program(args, host), exit_code) << pc.screen();
    return heard;
  }
};

TEST_F(RunHostHeard, EachStageOfARunThatGoesThrough) {
  pc.machine().push_keys("\n");
  EXPECT_EQ(
      heard_in({"PROG.BIN", "-q"}, 0),
      (std::vector<std::string>{"link", "begin prompt", "begin bootstrap", "begin operation"}));
}

TEST_F(RunHostHeard, EscAtTheResetBoxFailsThePrompt) {
  pc.machine().push_key(pf::key_escape);
  EXPECT_EQ(heard_in({"PROG.BIN", "-q"}, 1),
            (std::vector<std::string>{"link", "begin prompt", "failed prompt"}));
}

// No key is queued, because with -w the run goes from the link straight to the operation and shows
// no reset box.
TEST_F(RunHostHeard, WithoutTheBootstrapOnlyTheOperation) {
  // The board waits in its ROM loader, which does not answer loader commands.
  EXPECT_EQ(heard_in({"PROG.BIN", "-q", "-w"}, 1),
            (std::vector<std::string>{"link", "begin operation", "failed operation"}));
}

// Run without -q, so that a silent speaker proves the order of events and not the option. Code 2
// differs from the 0 and 1 of the other runs, which shows that the hook's own exit came through.
TEST_F(RunSequence, TheHostCanEndTheRunBeforeTheLinkIsOpened) {
  pc.write_file("PROG.BIN", {0x11});
  pc.machine().push_keys("\n");
  RunHost host;
  host.before_link = [](const RunPlan&) { pf::process_exit(2); };
  EXPECT_EQ(run_program({"PROG.BIN"}, host), 2);
  EXPECT_NE(pc.screen().find("Загрузчик bootstrap KVX"), std::string::npos) << pc.screen();
  EXPECT_EQ(pc.screen().find("Установка"), std::string::npos) << pc.screen();
  EXPECT_TRUE(pc.sent_bytes().empty());
  EXPECT_TRUE(pc.machine().speaker_log().empty()) << "no beeps before the hook";
}

TEST_F(RunSequence, AnInputFileThatFailsEndsTheRunBeforeTheResetBox) {
  pc.write_file("PROG.BIN", {0x11});
  // The limit is set after the PC is built and the file written, so it is the run's own request
  // for memory that fails.
  pc.machine().set_memory_limit(1000);  // no room for the image
  pc.machine().push_keys("\n");
  EXPECT_EQ(run_program({"PROG.BIN", "-q"}), 1);
  EXPECT_NE(pc.screen().find("NO Memory!"), std::string::npos) << pc.screen();
  EXPECT_EQ(pc.screen().find("Please RESET"), std::string::npos) << pc.screen();
  EXPECT_TRUE(pc.sent_bytes().empty());
}

// Ends the process from inside the run, as a signal does at a yield point.
class ExitOnFirstByte final : public pf::LineBackend {
 public:
  void configure(const pf::LineSettings&, pf::Nanos) override {}
  void set_modem_lines(bool, bool, pf::Nanos) override {}
  // Throws on the first byte sent, when the port is open and the hooks are in. The other methods
  // do nothing, and next_event reports no event to wait for.
  void transmit(std::uint8_t, pf::Nanos, pf::Nanos) override { throw pf::ProcessExit{1}; }
  void service(pf::Nanos, pf::LineReceiver&) override {}
  std::optional<pf::Nanos> next_event() const override { return std::nullopt; }
};

TEST(RunSequenceExit, AnExitInTheMiddlePutsBackTheHookAndThePort) {
  pf::Machine machine;
  machine.attach_serial(1, std::make_unique<ExitOnFirstByte>());
  pf::MachineBinding binding(machine);
  // The records are reset by hand here because this test does without SimPc, and after the
  // binding, so that they start fresh for this machine.
  common_records_reset();
  image_records_reset();
  timing_records_reset();
  serial_records_reset();
  constexpr std::uint16_t com2 = 0x2F8;
  constexpr std::uint8_t com2_vector = 0x0B;
  constexpr std::uint8_t tick_vector = 0x1C;
  const auto tick_before = pf::vector_get(tick_vector);
  const auto line_before = pf::vector_get(com2_vector);
  const std::uint8_t mask_before = pf::port_in(0x21);
  const std::uint8_t ier_before = pf::port_in(com2 + 1);
  const std::uint8_t mcr_before = pf::port_in(com2 + 4);
  machine.push_keys("\n");

  EXPECT_EQ(run_program({"-t", "-q"}), 1);

  EXPECT_EQ(pf::vector_get(tick_vector), tick_before);
  EXPECT_EQ(pf::vector_get(com2_vector), line_before);
  EXPECT_EQ(pf::port_in(0x21), mask_before);
  EXPECT_EQ(pf::port_in(com2 + 1), ier_before);
  EXPECT_EQ(pf::port_in(com2 + 4), mcr_before);
  // A refused byte shows that the serial layer itself counts the port as closed, which the
  // restored registers alone would not prove.
  EXPECT_EQ(serial_put(0), -1) << "the port is still open";
}

}  // namespace
}  // namespace varnix
