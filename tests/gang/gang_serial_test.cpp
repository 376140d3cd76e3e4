// Each board of a gang its own identity: a serial number that its varnix
// takes from the station's state file, and the unit id of its socket.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

class GangSerial : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  // Boards `first`..`first + 3` in sockets A1..A4 (their FLASH in bN.bin).
  std::vector<std::string> gang_args(std::vector<std::string> more, int first = 1) const {
    std::vector<std::string> args;
    for (int i = 0; i < 4; ++i)
      args.push_back("--port=A" + std::to_string(i + 1) + "=sim:" + flash_name(first + i));
    args.insert(args.end(), {"--report=+" + path("runs.jsonl").string(), "FIRM.HEX", "-q",
                             "--serial-state=" + path("sn.state").string()});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  RunResult gang(std::vector<std::string> more, std::string_view keys = "\n") const {
    std::vector<std::string> args = gang_args(std::move(more));
    args.push_back("--clock=virtual");
    return run(args, keys);
  }

  static std::string flash_name(int board) { return "b" + std::to_string(board) + ".bin"; }

  // The le32 at F000h of a board's FLASH; none when it holds no FLASH file.
  std::optional<std::uint32_t> number_of(int board) const {
    if (!exists(flash_name(board))) return std::nullopt;
    const Bytes b = read(flash_name(board));
    std::uint32_t value = 0;
    for (std::size_t at = 0xF003; at >= 0xF000; --at) value = value << 8 | std::uint32_t{b[at]};
    return value;
  }

  std::vector<Json> lines(std::string_view name) const {
    std::vector<Json> parsed;
    std::ifstream in(path(name));
    for (std::string line; std::getline(in, line);) parsed.push_back(Json::parse(line));
    return parsed;
  }

  // What the log says became of each number, in order.
  std::map<std::uint64_t, std::vector<std::string>> fates() const {
    std::map<std::uint64_t, std::vector<std::string>> said;
    for (const Json& line : lines("sn.state.log"))
      said[line["number"].get<std::uint64_t>()].push_back(line["result"]);
    return said;
  }

  std::uint64_t next_in_state() const {
    const Bytes state = read("sn.state");
    return Json::parse(std::string(state.begin(), state.end()))["next"];
  }

  // A varnix that is silent on board `board` (its board answers nothing).
  std::string silent_on(int board) const {
    const std::string script = path("silent-varnix").string();
    std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *" << flash_name(board)
                          << "*) exec '" VARNIX_BINARY "' \"$@\" --sim-fault=silent;; esac\nexec '"
                          << VARNIX_BINARY "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return "--varnix=" + script;
  }
};

TEST_F(GangSerial, FourBoardsHoldTheirOwnNumbersCheckedAndRecorded) {
  const RunResult r = gang({"--serial=F000:le32:1000"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::set<std::uint32_t> numbers;
  for (int board = 1; board <= 4; ++board) numbers.insert(number_of(board).value_or(0));
  EXPECT_EQ(numbers, (std::set<std::uint32_t>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(next_in_state(), 1004u);
  for (const Json& record : lines("runs.jsonl")) {
    const int board = record["gang"]["index"];
    EXPECT_EQ(record["serial"], std::to_string(*number_of(board)));
    // The check read the number back with the image.
    EXPECT_EQ(record["verify"]["bytes_checked"], 2533);
    EXPECT_EQ(record["verify"]["differences"], 0);
  }
  for (const auto& [number, said] : fates())
    EXPECT_EQ(said, (std::vector<std::string>{"allocated", "programmed"})) << number;
  // Each log line names the socket whose board got the number.
  for (const Json& line : lines("sn.state.log")) {
    const int board = line["socket"].get<std::string>()[1] - '0';
    EXPECT_EQ(line["number"], *number_of(board));
  }
}

TEST_F(GangSerial, ASilentBoardsNumberFollowsTheRuleAndNoneIsGivenTwice) {
  for (const char* rule : {"skip", "reuse"}) {
    std::filesystem::remove(path("sn.state"));
    std::filesystem::remove(path("sn.state.log"));
    for (int round = 0; round < 2; ++round) {
      const RunResult r =
          gang({"--serial=F000:le32:1", silent_on(3), std::string("--serial-on-fail=") + rule});
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    }
    // Each number is taken, then ended; only a returned one is taken again.
    int programmed = 0, unused = 0, returned = 0;
    for (const auto& [number, said] : fates()) {
      for (std::size_t i = 0; i < said.size(); ++i) {
        const bool taking = i % 2 == 0;
        EXPECT_EQ(said[i] == "allocated", taking) << number << ": " << said[i];
        if (!taking && i + 1 < said.size()) {
          EXPECT_EQ(said[i], "returned") << number;
        }
      }
      programmed += static_cast<int>(std::count(said.begin(), said.end(), "programmed"));
      unused += static_cast<int>(std::count(said.begin(), said.end(), "unused"));
      returned += static_cast<int>(std::count(said.begin(), said.end(), "returned"));
    }
    EXPECT_EQ(programmed, 6) << rule;
    if (std::string(rule) == "skip") {
      // The silent board's two numbers are kept out of use.
      EXPECT_EQ(unused, 2);
      EXPECT_EQ(next_in_state(), 9u);
    } else {
      // Its number goes to the next board that takes one (in its own set or
      // the next), and at the end back again.
      EXPECT_EQ(returned, 2);
      EXPECT_GE(next_in_state(), 7u);
      EXPECT_LE(next_in_state(), 8u);
    }
  }
}

TEST_F(GangSerial, TwoGangsAtOnceOnOneStateGiveEightDifferentNumbers) {
  const int no_keys = ::open("/dev/null", O_RDONLY);
  std::vector<pid_t> gangs;
  for (int first : {1, 5}) {
    std::vector<std::string> args = gang_args({"--serial=F000:le32:1000", "--reset=none"}, first);
    args.push_back("--clock=virtual");
    gangs.push_back(start(args, no_keys));
  }
  for (pid_t pid : gangs) EXPECT_EQ(finish(pid).exit_code, 0);
  ::close(no_keys);
  std::set<std::uint32_t> numbers;
  for (int board = 1; board <= 8; ++board) numbers.insert(number_of(board).value_or(0));
  EXPECT_EQ(numbers.size(), 8u);
  EXPECT_EQ(*numbers.begin(), 1000u);
  EXPECT_EQ(*numbers.rbegin(), 1007u);
  EXPECT_EQ(next_in_state(), 1008u);
}

// On the real clock, so that the gang dies while its boards are written.
TEST_F(GangSerial, AGangKilledOutrightLeavesNoNumberToBeGivenAgain) {
  const int no_keys = ::open("/dev/null", O_RDONLY);
  const pid_t pid = start(gang_args({"--serial=F000:le32:1000", "--reset=none"}), no_keys);
  // Until the boards have their numbers and are being written.
  for (int wait = 0; wait < 200 && fates().size() < 4; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(pid, SIGKILL);
  finish(pid);
  // Its runs end by themselves, their numbers settled.
  const auto settled = [&] {
    for (const auto& [number, said] : fates()) {
      if (said.size() < 2) return false;
    }
    return true;
  };
  for (int wait = 0; wait < 400 && !settled(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const RunResult again = run(gang_args({"--serial=F000:le32:1000", "--reset=none"}), "");
  ::close(no_keys);
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  std::map<std::uint64_t, int> taken;
  for (const Json& line : lines("sn.state.log")) {
    if (line["result"] == "allocated") ++taken[line["number"]];
  }
  for (const auto& [number, times] : taken) EXPECT_EQ(times, 1) << number;
  // Every number a board holds was handed out in the log.
  for (int board = 1; board <= 4; ++board) {
    const std::uint32_t held = number_of(board).value_or(0);
    EXPECT_TRUE(taken.contains(held)) << board << ": " << held;
  }
  EXPECT_GE(taken.size(), 8u);
}

TEST_F(GangSerial, ASetThatWouldRunPastTheEndIsRefusedBeforeThePrompt) {
  std::ofstream(path("sn.state")) << R"({"next":1002})" << '\n';
  const RunResult r = gang({"--serial=F000:le32:1000-1004"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("серийные номера исчерпаны: осталось 3, плат 4"));
  EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте")));
  for (int board = 1; board <= 4; ++board) EXPECT_FALSE(exists(flash_name(board)));
  EXPECT_FALSE(exists("sn.state.log"));
}

TEST_F(GangSerial, TheRangesEndStopsTheGangBeforeTheNextSet) {
  const RunResult r = gang({"--serial=F000:le32:1-6", "--repeat"}, "\nn\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("серийные номера исчерпаны: осталось 2, плат 4"));
  EXPECT_THAT(r.out, Not(HasSubstr("Следующие платы")));
  EXPECT_EQ(next_in_state(), 5u);
}

TEST_F(GangSerial, AnAddressWhereTheImageHasDataIsRefusedBeforeAnyBoardIsTouched) {
  const RunResult r = gang({"--serial=8000:le32"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("the image has data at 8000h"));
  for (int board = 1; board <= 4; ++board) EXPECT_FALSE(exists(flash_name(board)));
  EXPECT_FALSE(exists("sn.state"));
}

TEST_F(GangSerial, UnitIdsGoToTheirSocketsAndAProgrammedOneIsRefused) {
  const std::vector<std::string> units{"--unit=A1=U-1", "--unit=A3=U-3"};
  std::vector<std::string> more{"--serial=F000:le32:1"};
  more.insert(more.end(), units.begin(), units.end());
  ASSERT_EQ(gang(more).exit_code, 0);
  const std::vector<Json> records = lines("runs.jsonl");
  for (const Json& record : records) {
    const std::string label = record["gang"]["label"];
    EXPECT_EQ(record["unit"], label == "A1"   ? Json("U-1")
                              : label == "A3" ? Json("U-3")
                                              : Json())
        << label;
  }
  for (const Json& line : lines("sn.state.log")) {
    if (line["socket"] == "A3") {
      EXPECT_EQ(line["unit"], "U-3");
    }
  }
  // The same set again: A1 and A3 hold programmed units.
  const RunResult again = gang(more);
  EXPECT_EQ(again.exit_code, 1) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("плата U-1 уже запрограммирована"));
  EXPECT_THAT(again.out, HasSubstr("плата U-3 уже запрограммирована"));
  // Every socket has its record: the two refused say which unit and why.
  const std::vector<Json> after = lines("runs.jsonl");
  ASSERT_EQ(after.size(), records.size() + 4);
  int refused = 0;
  for (std::size_t i = records.size(); i < after.size(); ++i) {
    if (after[i]["outcome"] == "success") continue;
    ++refused;
    EXPECT_THAT(after[i]["message"].get<std::string>(), HasSubstr("уже запрограммирована"));
    EXPECT_TRUE(after[i]["unit"] == "U-1" || after[i]["unit"] == "U-3") << after[i];
    EXPECT_EQ(after[i]["failure"]["kind"], "option");
  }
  EXPECT_EQ(refused, 2);
  more.push_back("--allow-repeat");
  EXPECT_EQ(gang(more).exit_code, 0);
  EXPECT_EQ(lines("runs.jsonl").size(), records.size() + 8);
}

TEST_F(GangSerial, ScannedIdsComeFromTheKeysEnterEndingEach) {
  // A scanner's CR LF, an empty line, and the reset key after the ids.
  const RunResult r =
      run({"--port=A1=sim:b1.bin", "--port=A2=sim:b2.bin", "--scan-units", "FIRM.HEX", "-q",
           "--report=+" + path("runs.jsonl").string(), "--clock=virtual"},
          "S-1\r\n\nS-1\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Сканируйте плату A1\n"));
  EXPECT_THAT(r.out, HasSubstr("Сканируйте плату A2\n"));
  EXPECT_THAT(r.out, HasSubstr("плата S-1 уже в гнезде A1"));
  const std::vector<Json> records = lines("runs.jsonl");
  ASSERT_EQ(records.size(), 2u);
  for (const Json& record : records) {
    EXPECT_EQ(record["unit"], "S-1");
    EXPECT_EQ(record["outcome"], record["gang"]["label"] == "A1" ? "success" : "host-error");
  }
}

}  // namespace
}  // namespace varnix::e2e
