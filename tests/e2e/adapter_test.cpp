// Runs through a USB adapter's 16 ms latency timer, on the virtual clock:
// every fault of the board ends the same way as on a direct line, and a
// good run keeps close to the wire's own pace.

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;

const std::string adapter_16ms = "--sim-latency-ms=16";

struct Outcome {
  int exit_code = -1;
  std::string result;         // the words that say how the run ended
  bool block_report = false;  // a failed write named its block's address
};

// The first of the run's closing words that the output holds, with the
// byte count of a summary.
std::string result_of(const std::string& out) {
  for (const char* summary : {"Записано: ", "Считано: "}) {
    const auto at = out.find(summary);
    if (at != std::string::npos) return out.substr(at, out.find(" байт", at) - at);
  }
  for (const char* words : {"Неудачная запись!", "Неудачное чтение!", "ERROR!\n", "неудачно\n"}) {
    if (out.find(words) != std::string::npos) return words;
  }
  return "(no closing words)";
}

Outcome outcome_of(const RunResult& run) {
  return {run.exit_code, result_of(run.out), run.out.find(" Addr:") != std::string::npos};
}

class ThroughAnAdapter : public E2eTest {
 protected:
  // Seconds of the run as VARNIX prints them ("время записи: 1.53 sec.").
  static double seconds_of(const std::string& out) {
    const auto at = out.find("время ");
    if (at == std::string::npos) return 0;
    return std::strtod(out.c_str() + out.find(": ", at) + 2, nullptr);
  }
};

TEST_F(ThroughAnAdapter, EveryFaultOfTheBoardEndsAsOnADirectLine) {
  const std::vector<std::string> write = {"FIRM.HEX"};
  const std::vector<std::string> read = {"-t", "-w", "--sim-start=loader"};
  struct Case {
    const char* what;
    std::vector<std::string> run;
    const char* fault;  // --sim-fault's value; empty: none
    bool line_fault;    // said on stderr: the echo layer found it
  };
  // Host bytes: 1 the probe, 2-369 the upload, 370-377 the start header,
  // 378-381 the first erase, 382-387 the first block's commands, 388-586 its data.
  const Case cases[] = {
      {"no fault", write, "", false},
      {"no ROM loader answers", write, "silent", false},
      {"the upload refused", write, "frame-fe", false},
      {"a wrong sum, then the right one", write, "wrong-sum=2", false},
      {"wrong sums only", write, "wrong-sum-always=2", false},
      {"the erase fails", write, "erase-fails", false},
      {"the erase never ends", write, "erase-never-ends", false},
      {"an echo lost while the line is learnt", write, "lost-echo=5", false},
      {"an echo lost in the upload", write, "lost-echo=30", true},
      {"an echo lost in the start header", write, "lost-echo=372", true},
      {"an echo lost in a command", write, "lost-echo=383", true},
      {"an echo lost in a block", write, "lost-echo=400", true},
      {"the echo of a block's last byte lost", write, "lost-echo=586", true},
      {"an echo lost in a later block", write, "lost-echo=2000", true},
      {"noise in the upload", write, "noise=30", false},
      {"noise in the start header", write, "noise=372", false},
      {"noise in a block", write, "noise=400", false},
      {"noise after a block", write, "noise=586", false},
      {"a reset in the upload", write, "reset=30", false},
      {"a reset in a block", write, "reset=400", false},
      {"a reset in a later block", write, "reset=2000", false},
      {"a read block cut short", read, "short-read=3", false},
      {"an echo lost in the read-back", read, "lost-echo=12", true},
      {"noise in the read-back", read, "noise=12", false},
  };
  // The read-back reads a FLASH in which every byte tells its address.
  const auto set_flash = [this](bool patterned) {
    std::filesystem::remove(path(board_file));
    if (!patterned) return;
    Bytes flash(65536);
    for (std::size_t i = 0; i < flash.size(); ++i)
      flash[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    this->write(board_file, flash);
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.run;
    if (*c.fault != '\0') args.push_back(std::string("--sim-fault=") + c.fault);
    std::filesystem::remove(path("flash.dmp"));
    set_flash(c.run == read);
    const Outcome direct = outcome_of(run_sim(args));
    const Image direct_flash = board_flash();
    const Bytes direct_dump = exists("flash.dmp") ? this->read("flash.dmp") : Bytes{};
    std::filesystem::remove(path("flash.dmp"));
    set_flash(c.run == read);
    args.push_back(adapter_16ms);
    const RunResult run = run_sim(args);
    const Outcome adapter = outcome_of(run);
    EXPECT_EQ(adapter.exit_code, direct.exit_code) << c.what << "\n" << run.out << run.err;
    EXPECT_EQ(adapter.result, direct.result) << c.what;
    EXPECT_EQ(adapter.block_report, direct.block_report) << c.what;
    EXPECT_EQ(run.err.find("COM2: the echo of a byte sent") != std::string::npos, c.line_fault)
        << c.what << ": " << run.err;
    if (direct.exit_code == 0 && c.run == write) {
      EXPECT_EQ(board_flash(), direct_flash) << c.what;
    }
    if (c.run == read) {
      // Byte for byte what the direct line read, a stray byte included.
      EXPECT_EQ(exists("flash.dmp") ? this->read("flash.dmp") : Bytes{}, direct_dump) << c.what;
    }
  }
}

TEST_F(ThroughAnAdapter, ALostEchoIsReportedAsAFaultOfTheLine) {
  const RunResult r = run_sim({"FIRM.HEX", "--sim-fault=lost-echo=400", adapter_16ms});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("varnix: COM2: the echo of a byte sent ("));
  EXPECT_THAT(r.out, HasSubstr("Неудачная запись!\n"));
}

TEST_F(ThroughAnAdapter, AWriteGoesAtTheWiresPaceOneWireOrTwo) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    double most;  // times the direct line's duration
  };
  const Case cases[] = {
      {"one wire", {"FIRM.HEX"}, 1.1},
      // Without an echo to wait for, each block's answers still wait for the timer.
      {"two wires", {"FIRM.HEX", "-l0", "--sim-wiring=two"}, 1.25},
  };
  for (const Case& c : cases) {
    const RunResult direct = run_sim(c.args);
    std::vector<std::string> args = c.args;
    args.push_back(adapter_16ms);
    const RunResult adapter = run_sim(args);
    ASSERT_EQ(direct.exit_code, 0) << c.what << direct.out;
    ASSERT_EQ(adapter.exit_code, 0) << c.what << adapter.out;
    const double ratio = seconds_of(adapter.out) / seconds_of(direct.out);
    EXPECT_GT(ratio, 1.0) << c.what;
    EXPECT_LT(ratio, c.most) << c.what << ": " << seconds_of(adapter.out) << " s against "
                             << seconds_of(direct.out) << " s";
    EXPECT_EQ(adapter.err, "") << c.what;
  }
}

}  // namespace
}  // namespace varnix::e2e
