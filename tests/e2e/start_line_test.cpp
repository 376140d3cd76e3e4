// --start-line: a port that cannot report its status lines, and a run that
// has no reset box, end before anything is touched; on the simulated board
// with its lid closed the run starts at once and, its verdict written,
// waits for the board to be taken out.

#include <pty.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StartLine : public E2eTest {};

TEST_F(StartLine, APortWithoutStatusLinesOrARunWithoutResetBoxIsRefused) {
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const RunResult pty = run({"FIRM.HEX", std::string("--port=") + name, "--start-line=cts"}, "");
  ::close(slave);
  ::close(master);
  EXPECT_EQ(pty.exit_code, 2) << pty.out << pty.err;
  EXPECT_THAT(pty.out, Not(HasSubstr("Установите плату")));
  EXPECT_THAT(pty.err, HasSubstr(std::string("varnix: COM2 (") + name +
                                 ") cannot report its modem status lines, so --start-line=cts "
                                 "cannot see a board seated"));

  const RunResult loader = run_sim({"FIRM.HEX", "-w", "--start-line=dsr"});
  EXPECT_EQ(loader.exit_code, 2) << loader.out << loader.err;
  EXPECT_THAT(loader.err, HasSubstr("--start-line waits for the board before the reset box"));
}

TEST_F(StartLine, ADebounceWithoutASwitchIsRefused) {
  const RunResult r = run_sim({"FIRM.HEX", "--debounce-ms=20"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--debounce-ms: needs --start-line=LINE"));
}

TEST_F(StartLine, WithTheLidClosedTheBoardIsProgrammedAndTheInputsEndEndsTheWaitForItsRemoval) {
  std::ofstream(path("socket.lid")).put('\n');
  // A key for the reset box, and then the input's end, which stops the wait
  // for the board's removal (the lid stays closed).
  const RunResult r =
      run_sim({"FIRM.HEX", "--sim-lid=socket.lid", "--start-line=cts", "--report=run.json"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  const std::size_t seat = r.out.find("Установите плату (ESC - отказ)...");
  EXPECT_LT(seat, find_after(r.out, "Please RESET controller", seat));
  EXPECT_THAT(r.out, HasSubstr("Снимите плату..."));
  EXPECT_THAT(r.err, HasSubstr("the board was not taken out: the wait for it ended early"));
  EXPECT_TRUE(exists("run.json"));
}

}  // namespace
}  // namespace varnix::e2e
