// On the real clock, with nobody at the keyboard: the in-process simulated
// board, started in its application, is reset by its modem line, written,
// and started again.

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/support/e2e_fixture.h"
#include "tests/support/wire_trace_events.h"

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
  const Bytes bytes = read("wire.txt");
  const std::string text(bytes.begin(), bytes.end());
  std::istringstream in(text);
  const testing::WireTrace trace = testing::read_wire_trace(in);
  // Both pulses, each at least the 100 ms asked for, timed from the device.
  const std::regex pulse(R"(^reset pulse on DTR \(--reset=dtr\): (\d+)\.\d+ us)");
  std::vector<std::size_t> pulses_after;
  for (const testing::TraceNote& note : trace.notes) {
    std::smatch length;
    if (!std::regex_search(note.text, length, pulse)) continue;
    const long long us = std::stoll(length[1]);
    EXPECT_GE(us, 100000);
    EXPECT_LT(us, 100000 + 50000) << "a pulse far longer than asked for";
    pulses_after.push_back(note.after);
  }
  ASSERT_EQ(pulses_after.size(), 2u) << text;
  const auto probe = std::find_if(trace.events.begin(), trace.events.end(),
                                  [](const testing::TraceEvent& e) { return e.what == "TX 00"; });
  EXPECT_LE(pulses_after.front(), static_cast<std::size_t>(probe - trace.events.begin()))
      << "the pulse before the probe";
}

}  // namespace
}  // namespace varnix::e2e
