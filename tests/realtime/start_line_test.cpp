// A board seated and taken out on the real clock: varnix waits with the
// simulated board's lid open, programs the board once the lid has closed,
// writes its verdict while the board is still seated, and ends only once the
// lid has opened again.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/realtime/pty_support.h"

namespace varnix::e2e {
namespace {

bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// With its input open (a terminal), and with none at all (a script's loop
// started with no input): the switch alone starts and ends the board.
class SeatedBoard : public PseudoTerminal, public ::testing::WithParamInterface<bool> {};

TEST_P(SeatedBoard, IsProgrammedOnceAndVarnixEndsWhenItIsTakenOut) {
  const bool input_ended = GetParam();
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  Reaper varnix{start({"FIRM.HEX", "--port=sim", "--sim-flash=board.bin", "--sim-lid=socket.lid",
                       "--start-line=cts", "--reset=none", "--report=run.json", "-q"},
                      keys[0])};
  close(keys[0]);
  if (input_ended) close(keys[1]);
  ASSERT_TRUE(wait_for_output("Установите плату (ESC - отказ)...")) << output_so_far();
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(output_so_far(), ::testing::Not(::testing::HasSubstr("Please RESET")));
  std::ofstream(path("socket.lid")).put('\n');

  ASSERT_TRUE(wait_for_output("Снимите плату...")) << output_so_far();
  // The verdict is out while the board is still seated.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!exists("run.json") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exists("run.json"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(still_running(varnix.pid));
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));

  std::filesystem::remove(path("socket.lid"));
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  if (!input_ended) close(keys[1]);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const Bytes record = read("run.json");
  const auto json = nlohmann::json::parse(std::string(record.begin(), record.end()));
  EXPECT_EQ(json["outcome"], "success");
}

std::string input_name(const ::testing::TestParamInfo<bool>& input) {
  return input.param ? "ended" : "open";
}

INSTANTIATE_TEST_SUITE_P(Input, SeatedBoard, ::testing::Bool(), input_name);

}  // namespace
}  // namespace varnix::e2e
