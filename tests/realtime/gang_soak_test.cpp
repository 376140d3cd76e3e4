// The gang under faults: rounds of four simulated boards, each board with a
// fault drawn from the simulated board's list or a run that dies, stops or
// falls silent, stop signals at random times, and the records file and the
// runs' dump aimed at random targets, some of them inputs. Whatever happens,
// no board that the gang calls programmed holds other than the image, every
// gang ends within its time, and no input changes. The gang's watch over
// silent runs is on the real clock: the suite runs alone.
//
// VARNIX_SOAK_ROUNDS and VARNIX_SOAK_SEED set the rounds (100) and the seed.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gang_soak.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

constexpr int boards = 4;
// A gang of four simulated boards ends in well under a second; a stall of
// one second and the kill after it bound the slowest round, with a wide
// margin for a loaded host.
constexpr auto round_limit = std::chrono::seconds(60);

struct Counts {
  int rounds = 0;
  int programmed = 0;        // boards the gang called programmed
  int false_programmed = 0;  // of them, those whose FLASH is not the image
  int failed = 0;
  int refused = 0;  // gangs that ended with exit code 2, no board touched
  int stopped = 0;  // gangs sent a stop signal
  int over_time = 0;
  int inputs_changed = 0;
};

class GangSoak : public GangSoakTest {
 protected:
  void SetUp() override {
    GangSoakTest::SetUp();
    std::filesystem::create_directory(path("gdir"));
    ASSERT_TRUE(varnix::testing::make_fifo(path("fifo")));
    std::filesystem::create_symlink("elsewhere.jsonl", path("link.jsonl"));
  }

  std::string round_script(int number) {
    const std::string script = path("varnix-" + std::to_string(number)).string();
    std::ofstream out(script);
    out << "#!/bin/sh\ncase \"$*\" in\n";
    for (int board = 1; board <= boards; ++board) {
      const std::string action = draw_.board_case();
      if (!action.empty()) out << "  *b" << board << ".bin*) " << action << ";;\n";
    }
    out << "esac\nexec " << VARNIX_BINARY << " \"$@\"\n";
    out.close();
    chmod(script.c_str(), 0755);
    return script;
  }

  std::vector<std::string> round_arguments(int number) {
    std::vector<std::string> args;
    for (int board = 1; board <= boards; ++board)
      args.push_back("--port=sim:b" + std::to_string(board) + ".bin");
    args.push_back("--varnix=" + round_script(number));
    args.push_back("--stall=1");
    args.push_back("--retry=" + std::to_string(draw_.between(0, 1)));
    // Most rounds keep their records where they may, a quarter aim them anywhere.
    static const std::vector<std::string> reports = {
        "+FIRM.HEX", "+qorvinp.bin", "+b2.bin", "+gdir", "+nodir/x.jsonl", "+fifo", "+link.jsonl"};
    args.push_back("--report=" + (draw_.between(0, 3) != 0 ? "+runs.jsonl" : draw_.pick(reports)));
    args.insert(args.end(), {"FIRM.HEX", "-q", "--clock=virtual"});
    if (draw_.between(0, 9) >= 3) return args;
    // Options with which a run ends 0 without writing, and dumps aimed anywhere.
    static const std::vector<std::vector<std::string>> extras = {{"-tq"},
                                                                 {"-t1"},
                                                                 {"--list-ports"},
                                                                 {"-d", "--dump-file=out.dmp"},
                                                                 {"-d", "--dump-file=FIRM.HEX"},
                                                                 {"-d", "--dump-file=qorvinp.bin"},
                                                                 {"-d", "--dump-file=fifo"},
                                                                 {"-d", "--dump-file=gdir"}};
    for (const std::string& extra : draw_.pick(extras)) args.push_back(extra);
    return args;
  }

  // The boards that the table's last rows call programmed.
  static std::vector<bool> passed_boards(const std::string& out) {
    std::vector<bool> passed(static_cast<std::size_t>(boards) + 1, false);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      for (int board = 1; board <= boards; ++board) {
        const std::string start =
            std::to_string(board) + "  sim:b" + std::to_string(board) + ".bin";
        if (line.starts_with(start))
          passed[static_cast<std::size_t>(board)] = line.find("успешно") != std::string::npos;
      }
    }
    return passed;
  }

  void one_round(int number, Counts& counts) {
    for (int board = 1; board <= boards; ++board)
      std::filesystem::remove(path("b" + std::to_string(board) + ".bin"));
    // A stop that comes before the gang has begun leaves the last round's
    // output where this one's would be.
    std::filesystem::remove(path(".stdout"));
    const std::vector<std::string> args = round_arguments(number);
    int keys[2];
    ASSERT_TRUE(varnix::testing::make_pipe(keys));
    ASSERT_EQ(::write(keys[1], "\n\n", 2), 2);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = start(args, keys[0]);
    ::close(keys[0]);
    if (draw_.between(0, 3) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(draw_.between(0, 60)));
      ::kill(pid, draw_.pick(std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
      ++counts.stopped;
    }
    const RunResult r = finish(pid);
    ::close(keys[1]);
    if (std::chrono::steady_clock::now() - started > round_limit) ++counts.over_time;
    ++counts.rounds;
    if (r.exit_code == 2) ++counts.refused;
    const std::vector<bool> passed = passed_boards(r.out);
    for (int board = 1; board <= boards; ++board) {
      // A gang that exits 0 calls every board programmed.
      if (!passed[static_cast<std::size_t>(board)] && r.exit_code != 0) {
        ++counts.failed;
        continue;
      }
      ++counts.programmed;
      const std::string difference = flash_difference(read("b" + std::to_string(board) + ".bin"));
      if (!difference.empty()) {
        ++counts.false_programmed;
        ADD_FAILURE() << "round " << number << ", board " << board
                      << " called programmed: " << difference << "\n"
                      << ::testing::PrintToString(args) << "\n"
                      << r.out << r.err;
      }
    }
    if (inputs_changed()) {
      ++counts.inputs_changed;
      ADD_FAILURE() << "round " << number << " changed an input\n" << r.out << r.err;
    }
  }

  SoakDraw draw_{soak_setting("VARNIX_SOAK_SEED", 3201)};
};

TEST_F(GangSoak, NoFalseProgrammedBoardNoEndlessRunNoChangedInput) {
  Counts counts;
  const int rounds = soak_setting("VARNIX_SOAK_ROUNDS", 100);
  for (int number = 1; number <= rounds; ++number) one_round(number, counts);
  std::cout << "gang soak: " << counts.rounds << " rounds of " << boards << " boards, "
            << counts.programmed << " programmed, " << counts.failed << " failed, "
            << counts.refused << " refused, " << counts.stopped << " stopped; "
            << counts.false_programmed << " called programmed with another FLASH, "
            << counts.over_time << " over their time, " << counts.inputs_changed
            << " with an input changed\n";
  EXPECT_EQ(counts.false_programmed, 0);
  EXPECT_EQ(counts.over_time, 0);
  EXPECT_EQ(counts.inputs_changed, 0);
  // The draw reaches every ending: some boards programmed, some failed.
  EXPECT_GT(counts.programmed, 0);
  EXPECT_GT(counts.failed, 0);
}

}  // namespace
}  // namespace varnix::e2e
