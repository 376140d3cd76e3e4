// On the real clock, with nobody at the keyboard: the in-process simulated
// board, started in its application, is reset by its modem line, written,
// and started again.

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;

class RealClockReset : public E2eTest {};

TEST_F(RealClockReset, TheBoardIsResetWrittenAndStartedWithNoStandardInput) {
  const RunResult r = run(
      {"FIRM.HEX", "-q", "--com2=sim", "--clock=real", "--sim-start=app", "--sim-reset-line=dtr",
       "--reset=dtr", "--after=reset", "--sim-flash=board.bin", "--trace=wire.txt"},
      "");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  std::ifstream in(path("wire.txt"));
  std::stringstream text;
  text << in.rdbuf();
  // Both pulses, each at least the 100 ms asked for, timed from the device.
  const std::regex pulse(R"(# reset pulse on DTR \(--reset=dtr\): (\d+)\.\d+ us)");
  int pulses = 0;
  const std::string trace = text.str();
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), pulse);
       it != std::sregex_iterator(); ++it, ++pulses) {
    const long long us = std::stoll((*it)[1]);
    EXPECT_GE(us, 100000);
    EXPECT_LT(us, 100000 + 50000) << "a pulse far longer than asked for";
  }
  EXPECT_EQ(pulses, 2) << trace;
  EXPECT_LT(trace.find("# reset pulse"), trace.find(" TX 00")) << "the pulse before the probe";
}

}  // namespace
}  // namespace varnix::e2e
