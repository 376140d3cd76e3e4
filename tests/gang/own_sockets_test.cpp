// Sockets of their own (--sockets=own) on the virtual clock: each socket
// started by its key, the others going on; the records tell each board's
// socket, start and the board before it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/e2e_fixture.h"
#include "tests/support/record_schema.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;

// Drives four simulated sockets that are started one by one, and checks what each did from its
// flash file, the printed tallies and the records. Tests whose keys need no timing pass them all
// at once to run; typed instead waits for a text in the output before each key. Both build on
// arguments, which sets up the sockets, the report and the virtual clock. Reading the report
// through records also checks its lines against the schema.
constexpr int boards = 4;

class OwnSockets : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  static std::string flash_name(int board) { return "b" + std::to_string(board) + ".bin"; }

  // The test's own options come last, after the image and the fixed ones.
  std::vector<std::string> arguments(std::vector<std::string> more) const {
    std::vector<std::string> all{"--sockets=own"};
    for (int board = 1; board <= boards; ++board) all.push_back("--port=sim:" + flash_name(board));
    all.insert(all.end(), {"--report=+runs.jsonl", "FIRM.HEX", "-q", "--clock=virtual"});
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // The gang with its keys typed one line at a time, each once the output
  // shows what goes before it (the pairs: what to wait for, what to type).
  RunResult typed(std::vector<std::string> args,
                  const std::vector<std::pair<std::string, std::string>>& script) {
    int keys[2];
    EXPECT_TRUE(varnix::testing::make_pipe(keys));
    const pid_t pid = start(arguments(std::move(args)), keys[0]);
    ::close(keys[0]);
    // The whole output so far is searched each time, so a step must wait for text that has not
    // been printed before it: "+1 -0" and then "+2 -0", not the same tally twice.
    for (const auto& [shown, typed] : script) {
      for (int wait = 0; wait < 2000 && output_so_far().find(shown) == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // A text that does not come within about 20 seconds fails the test but does not leave the
      // loop, so the pipe is still closed and the process still collected by finish.
      EXPECT_THAT(output_so_far(), HasSubstr(shown));
      EXPECT_EQ(::write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    ::close(keys[1]);
    return finish(pid);
  }

  // A board without a flash file counts as not programmed; a short file is padded with FF before
  // the comparison.
  bool programmed(int board) const {
    if (!std::filesystem::exists(path(flash_name(board)))) return false;
    const Bytes bytes = read(flash_name(board));
    Image image;
    image.fill(0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image == hex_image("FIRM.HEX");
  }

  std::vector<nlohmann::json> records() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<nlohmann::json> lines;
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
      texts.push_back(line);
      // With exceptions off a malformed line becomes a discarded value, so the schema check below
      // still gets to see its text.
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    EXPECT_EQ(varnix::testing::schema_problems(texts), "");
    return lines;
  }

  // A varnix that runs `shell` first on board `board`'s run, then the real one.
  std::string varnix_that(int board, const std::string& shell) const {
    return varnix_running_first(flash_name(board), shell);
  }
};

TEST_F(OwnSockets, EachSocketStartsOnItsKeyAndAScannedIdGoesWithItsBoard) {
  // The first line is a bare socket label; the second puts the scanned id before the label, so
  // U-0007 belongs to socket 3.
  const RunResult r = run(arguments({}), "1\nU-0007 3\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(programmed(1));
  EXPECT_TRUE(programmed(3));
  // Sockets that no key started are not touched.
  EXPECT_FALSE(std::filesystem::exists(path(flash_name(2))));
  EXPECT_FALSE(std::filesystem::exists(path(flash_name(4))));
  EXPECT_THAT(r.out, HasSubstr("Старт: наберите метку гнезда и Enter (q, ESC - конец)"));
  EXPECT_THAT(r.out, HasSubstr(" успешно  +0 -0\n"));
  EXPECT_THAT(r.out, HasSubstr("Всего запрограммировано плат: 2 из 2\n"));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u);
  for (const nlohmann::json& record : lines) {
    EXPECT_EQ(record["gang"]["sockets"], "own");
    // Rounds count per socket: both boards are the first in theirs, hence round 1 and no previous
    // board.
    EXPECT_EQ(record["gang"]["round"], 1);
    EXPECT_TRUE(record["gang"]["previous"].is_null());
    // The two sockets may finish in either order, so the expected unit is picked by the record's
    // index and not by its position.
    EXPECT_EQ(record["unit"], record["gang"]["index"] == 3 ? nlohmann::json("U-0007") : nullptr);
  }
}

TEST_F(OwnSockets, TheNextBoardInASocketNamesTheOneBeforeItAndItsCycle) {
  // The second 2 is typed once the tally shows the first board done, and q once it shows both, so
  // the two runs in socket 2 cannot overlap.
  const RunResult r = typed({}, {{"Старт:", "2\n"}, {"+1 -0", "2\n"}, {"+2 -0", "q"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["gang"]["round"], 2);
  EXPECT_EQ(lines[1]["gang"]["previous"]["id"], lines[0]["id"]);
  EXPECT_GT(lines[1]["gang"]["previous"]["cycle"].get<double>(), 0);
  EXPECT_EQ(lines[0]["gang"]["start"], lines[0]["gang"]["start"]);
  // The starts are compared as strings, so the later one must also sort later as text.
  EXPECT_LT(lines[0]["gang"]["start"].get<std::string>(),
            lines[1]["gang"]["start"].get<std::string>());
  EXPECT_THAT(r.out, HasSubstr("Всего запрограммировано плат: 2 из 2\n"));
}

TEST_F(OwnSockets, AFailedBoardIsRetriedAtOnceOnItsSocketAlone) {
  // The fault is set on every run of board 1, so the retry fails too; board 2 runs without it.
  const RunResult r = run(
      arguments({"--retry=1", "--varnix=" + varnix_that(1, "set -- \"$@\" --sim-fault=silent")}),
      "1\n2\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(programmed(2));
  EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте снова")));
  // Two failed attempts on one board add one to the failures, not two.
  EXPECT_THAT(r.out, HasSubstr("неудачно  +0 -1\n"));
  const auto lines = records();
  // Two attempts in socket 1 and one run in socket 2.
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::pair<int, bool>> socket_one;
  for (const nlohmann::json& record : lines) {
    if (record["gang"]["index"] == 1)
      socket_one.emplace_back(record["gang"]["attempt"], record["gang"]["final"]);
  }
  // The order counts here: the first attempt is not final, the second is.
  EXPECT_THAT(socket_one, ::testing::ElementsAre(std::pair{1, false}, std::pair{2, true}));
}

TEST_F(OwnSockets, ABoardThatNoSerialNumberIsLeftForIsNotStartedAndTheSessionEnds) {
  // The range 1000-1001 holds two numbers, so sockets 1 and 2 use it up and the third start finds
  // none.
  const RunResult r = run(
      arguments({"--serial=F000:le32:1000-1001", "--serial-state=" + path("sn.state").string()}),
      "1\n2\n3\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("серийные номера исчерпаны: осталось 2, плат 3"));
  EXPECT_FALSE(std::filesystem::exists(path(flash_name(3))));
  const auto lines = records();
  // The boards already given a number still finish and are recorded as successes.
  ASSERT_EQ(lines.size(), 2u);
  for (const nlohmann::json& record : lines) EXPECT_EQ(record["outcome"], "success");
}

TEST_F(OwnSockets, ASocketWhoseBoardsFailSoOftenInARowIsTakenOutAndTheOthersGoOn) {
  const std::string failing = varnix_that(1, "set -- \"$@\" --sim-fault=silent");
  // Socket 1 fails twice, each start typed after the tally or prompt before it. Once it is
  // reported out, 1 is typed again together with 2: the first must do nothing, the second must
  // program board 2. That leaves 2 + 1 = 3 records.
  const RunResult r =
      typed({"--stop-after=2", "--varnix=" + failing},
            {{"Старт:", "1\n"}, {"+0 -1", "1\n"}, {"отключено", "1\n2\n"}, {"+1 -0", "q"}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: гнездо 1 отключено: 2 отказа подряд\n"));
  EXPECT_TRUE(programmed(2));
  // The socket taken out started nothing more.
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(OwnSockets, BoardsSeatedBeforeTheStartAreProgrammedOnceEach) {
  // The .lid files exist before the program starts, so boards 1 and 3 are already seated when it
  // first looks at the start line.
  for (int board : {1, 3}) std::ofstream(path(flash_name(board) + ".lid")).put('\n');
  int keys[2];
  ASSERT_TRUE(varnix::testing::make_pipe(keys));
  const pid_t pid = start(arguments({"--start-line=cts"}), keys[0]);
  ::close(keys[0]);
  ::close(keys[1]);  // nothing typed
  // Counts newlines instead of parsing, because the program may still be writing: a line not yet
  // finished is not counted, and a missing report gives 0.
  const auto lines = [&] {
    std::ifstream in(path("runs.jsonl"));
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  for (int wait = 0; wait < 2000 && lines() < 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Leaves time for a wrong second start of the same board to reach the report.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // six debounces more
  ::kill(pid, SIGTERM);
  const RunResult r = finish(pid);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // stopped
  EXPECT_TRUE(programmed(1));
  EXPECT_TRUE(programmed(3));
  EXPECT_FALSE(std::filesystem::exists(path(flash_name(2))));
  std::vector<int> sockets;
  for (const nlohmann::json& record : records()) sockets.push_back(record["gang"]["index"]);
  // Any order will do, but a board programmed twice would give 1, 1, 3 and fail.
  EXPECT_THAT(sockets, ::testing::UnorderedElementsAre(1, 3));
}

TEST_F(OwnSockets, ASecondQStopsTheRunsAsCtrlCDoes) {
  // The sleep stands in for a run that outlasts the test, so board 1 is still busy at both keys.
  // The second q waits for the message that answers the first, which keeps them apart.
  const RunResult r = typed({"--varnix=" + varnix_that(1, "exec sleep 30")},
                            {{"Старт:", "1\n"}, {"старт", "q"}, {"Завершение", "q"}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("прервано сигналом SIGINT"));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  // The stopped run still gets its record, marked unfinished.
  EXPECT_EQ(lines[0]["gang"]["result"], "unfinished");
}

TEST_F(OwnSockets, TwoQsReadAtOnceAreTheSecondQ) {
  // The seated board starts socket 1 without a key, so both q can go out in a single write once
  // its start is shown.
  std::ofstream(path(flash_name(1) + ".lid")).put('\n');
  const RunResult r = typed({"--start-line=cts", "--varnix=" + varnix_that(1, "exec sleep 30")},
                            {{"sim:b1.bin старт", "qq"}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("прервано сигналом SIGINT"));
}

TEST_F(OwnSockets, OptionsThatDoNotFitAreRefusedBeforeAnyBoard) {
  const std::vector<std::vector<std::string>> cases{
      {"--repeat"},         {"--scan-units"},     {"--start-line=B7=cts"},
      {"--start-line=rts"}, {"--debounce-ms=-1"}, {"--sockets=some"},
  };
  for (const auto& more : cases) {
    // The key would start socket 1 if the options were accepted, so a missing flash file shows
    // that they were refused first.
    const RunResult r = run(arguments(more), "1\n");
    EXPECT_EQ(r.exit_code, 2) << more[0] << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(path(flash_name(1)))) << more[0];
  }
  // A start line belongs to sockets of their own.
  std::vector<std::string> set{"--port=sim:b1.bin", "--start-line=cts", "FIRM.HEX", "-q"};
  // Built without arguments, which would add --sockets=own and with it the very thing whose
  // absence is tested.
  const RunResult r = run(set, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--sockets=own"));
}

}  // namespace
}  // namespace varnix::e2e
