// A run whose serial device goes away leaves a record of the kind lost-line
// that the record's JSON Schema takes.

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/realtime/pty_support.h"
#include "tests/support/record_schema.h"

namespace varnix::e2e {
namespace {

TEST_F(PseudoTerminal, ALostLineIsRecordedAsSuchAndIsValid) {
  BoardServer board(path("pty-board.bin"), "--start=loader", "--latency-us=100000");
  ASSERT_FALSE(board.slave().empty());
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  close(keys[1]);
  Reaper varnix{start(
      {"FIRM.HEX", "-w", "-q", "-a", "--report=run.json", "--com2=" + board.slave()}, keys[0])};
  close(keys[0]);
  ASSERT_TRUE(wait_for_output("Стирание FLASH .")) << output_so_far();
  board.stop();  // its end closes the pty's master: the line is gone
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const Bytes bytes = read("run.json");
  std::string line(bytes.begin(), bytes.end());
  while (!line.empty() && line.back() == '\n') line.pop_back();
  const auto json = nlohmann::json::parse(line, nullptr, false);
  EXPECT_EQ(json["failure"]["kind"], "lost-line") << line;
  EXPECT_EQ(varnix::testing::schema_problems({line}), "");
}

}  // namespace
}  // namespace varnix::e2e
