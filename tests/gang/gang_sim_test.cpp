// varnix-gang as a line uses it, with simulated boards on the virtual clock:
// each board's varnix has the simulated board of its own (--port=sim:FILE).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/e2e_fixture.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives the gang program from start to exit on simulated boards and judges it by its exit code,
// its two output streams, the boards' FLASH files and the JSON records. Tests that send no signal
// hand over all their keys at once through gang() or run(); gang_stopped_at() holds the input open
// and sends a signal once a given text appears. Failures come from simulator options, from shell
// scripts that stand in for varnix, or from changed files. A board's FLASH file name ties its
// port, the scripts and the checks together. The records file is appended to, so loops that count
// its lines remove it between cases.
constexpr int boards = 4;

class GangSim : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  static std::string flash_name(int board) { return "b" + std::to_string(board) + ".bin"; }

  // The ports come first, in board order, so that the gang's index n is the board in bn.bin. The
  // default key is the one Enter that answers the reset prompt.
  RunResult gang(std::vector<std::string> args, std::string_view keys = "\n") const {
    std::vector<std::string> all;
    for (int board = 1; board <= boards; ++board) all.push_back("--port=sim:" + flash_name(board));
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--clock=virtual");
    return run(all, keys);
  }

  // Real time from the signal to the end of finish(), set by gang_stopped_at() and zero until
  // then.
  std::chrono::steady_clock::duration ended_after_stop_{};

  // The gang started with its input held open, stopped with `number` once
  // its output shows `shown` (ended_after_stop_ then tells how long it took
  // to end); `keys_given` are typed first.
  RunResult gang_stopped_at(std::vector<std::string> args, std::string_view shown, int number,
                            std::string_view keys_given = {}) {
    // Each port is put at the front, so counting down from 4 leaves them in the order 1 to 4.
    for (int board = boards; board >= 1; --board)
      args.insert(args.begin(), "--port=sim:" + flash_name(board));
    args.push_back("--clock=virtual");
    int keys[2];
    EXPECT_TRUE(varnix::testing::make_pipe(keys));
    // The keys are in the pipe before the gang starts, so they are there whenever it first reads.
    EXPECT_EQ(::write(keys[1], keys_given.data(), keys_given.size()),
              static_cast<ssize_t>(keys_given.size()));
    const pid_t pid = start(args, keys[0]);
    ::close(keys[0]);
    // Looks every 10 ms, at most 1000 times, so for about 10 s. If the text does not come the
    // signal is sent all the same, and the caller's checks show the difference.
    for (int wait = 0; wait < 1000 && output_so_far().find(shown) == std::string::npos; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, number);
    const auto stopped = std::chrono::steady_clock::now();
    // The write end of the pipe is closed after this wait. Closed earlier, it would end the gang's
    // input, which a prompt takes as ESC, and the test would no longer show what the signal does.
    const RunResult r = finish(pid);
    ended_after_stop_ = std::chrono::steady_clock::now() - stopped;
    ::close(keys[1]);
    return r;
  }

  // A varnix that runs `shell` first on board `board`'s run, then the real one.
  std::string varnix_that(int board, const std::string& shell) const {
    return varnix_running_first(flash_name(board), shell);
  }

  // A file shorter than the image is filled up with FFh, and a longer one is cut to the image's
  // size, so the result can be compared with hex_image() directly.
  Image flash_of(int board) const {
    const Bytes bytes = read(flash_name(board));
    Image image;
    image.fill(0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image;
  }

  std::vector<nlohmann::json> records() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
      // A broken line fails the test here but stays in the list, so the callers' counts still
      // match the lines in the file.
      EXPECT_FALSE(lines.back().is_discarded()) << line;
    }
    return lines;
  }
};

// An environment variable for the runs that a test starts, as a station's shell sets it.
class ScopedVariable {
 public:
  // The last argument lets setenv replace a value that the environment already holds.
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }
  // A copy would unset the variable in its own destructor while the first object still needs it.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
};

// The phases that the pipe's lines show for one board, in order.
std::vector<std::string> phases_of(const std::string& out, int board) {
  std::istringstream lines(out);
  std::vector<std::string> phases;
  // The two spaces belong to the match: for board 1 it takes "1  sim:b1.bin старт" and passes over
  // the summary's "  плата 1, ...", which starts with spaces.
  const std::string start = std::to_string(board) + "  ";
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(start)) continue;
    std::istringstream words(line);
    std::string index, port, phase;
    words >> index >> port >> phase;
    // Repeated progress lines of one phase count once, but a phase that comes back is listed
    // again: запись, запись, стирание, запись gives запись, стирание, запись.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  return phases;
}

TEST_F(GangSim, EveryBoardProgrammedAndCheckedExitsZero) {
  const RunResult r = gang({"FIRM.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (int board = 1; board <= boards; ++board) {
    EXPECT_EQ(flash_of(board), hex_image("FIRM.HEX")) << "board " << board;
    // The whole order is fixed here, so writing and erasing must alternate, and the check must
    // come after the last write.
    EXPECT_THAT(phases_of(r.out, board),
                ::testing::ElementsAre("старт", "сброс", "поиск", "загрузка", "запись", "стирание",
                                       "запись", "стирание", "запись", "проверка", "готово"))
        << r.out;
  }
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 4 из 4\n"));
  EXPECT_THAT(r.out, HasSubstr("[################] 100%   2529/2529"));
  EXPECT_THAT(r.out, HasSubstr(" s  успешно\n"));
  EXPECT_THAT(r.out, HasSubstr("Сбросьте все платы и нажмите любую клавишу (ESC - отказ)...\n"));
  // The output is plain lines here and may hold no terminal control sequences.
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[")));
}

TEST_F(GangSim, RecordsHoldOneValidLinePerBoard) {
  const RunResult r = gang({"--report=+runs.jsonl", "FIRM.HEX", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = records();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards));
  std::set<int> indexes;
  for (const nlohmann::json& record : lines) {
    EXPECT_EQ(record["outcome"], "success");
    EXPECT_EQ(record["device"], "sim");
    EXPECT_EQ(record["gang"]["round"], 1);
    EXPECT_EQ(record["gang"]["attempt"], 1);
    const int index = record["gang"]["index"];
    // Ties the index in the record to the order of the --port options: index 3 must name
    // sim:b3.bin.
    EXPECT_EQ(record["gang"]["port"], "sim:b" + std::to_string(index) + ".bin");
    indexes.insert(index);
  }
  // The set leaves the order of the lines open, yet with four lines a repeated index would leave
  // it short.
  EXPECT_EQ(indexes, (std::set<int>{1, 2, 3, 4}));
}

TEST_F(GangSim, FailedBoardsAreNamedAndRetriedAfterAFreshReset) {
  const RunResult r =
      gang({"--retry=1", "--report=+runs.jsonl", "FIRM.HEX", "-q", "--sim-fault=silent"}, "\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("Сбросьте снова платы 1, 2, 3, 4 и нажмите клавишу (ESC - без повтора)\n"));
  EXPECT_THAT(r.out,
              HasSubstr("Запрограммировано плат: 0 из 4\n"
                        "  плата 1, порт sim:b1.bin: Поиск bootstrap loader ... неудачно\n"));
  const auto lines = records();
  // Both attempts of each board are recorded, 2 x 4 = 8 lines, and the last of them comes from
  // attempt 2.
  ASSERT_EQ(lines.size(), 2u * boards);
  EXPECT_EQ(lines.back()["gang"]["attempt"], 2);
  EXPECT_EQ(lines.back()["failed_phase"], "probe");
  EXPECT_EQ(lines.back()["failure"]["kind"], "no-answer");
}

TEST_F(GangSim, LabelledSocketsAreNamedInTheTableTheSummaryAndTheRecords) {
  // Calls run() directly because the ports differ from those of gang(). The first socket is named
  // in its --port; the second has no name there and takes B1 from --labels.
  const RunResult r =
      run({"--port=A1=sim:b1.bin", "--port=sim:b2.bin", "--labels=B1", "--report=+runs.jsonl",
           "FIRM.HEX", "-q", "--sim-fault=silent", "--retry=1", "--clock=virtual"},
          "\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The leading line break makes sure that the label opens its line in the table.
  EXPECT_THAT(r.out, HasSubstr("\nA1  sim:b1.bin старт "));
  EXPECT_THAT(r.out, HasSubstr("\nB1  sim:b2.bin старт "));
  EXPECT_THAT(r.out, HasSubstr("Сбросьте снова платы A1, B1 и нажмите клавишу"));
  EXPECT_THAT(r.out, HasSubstr("  плата A1, порт sim:b1.bin: Поиск bootstrap loader ... неудачно\n"
                               "    проверьте установку платы и кабель, затем повторите\n"));
  EXPECT_THAT(r.out, HasSubstr("\nБРАК: 2 из 2 — A1, B1\n"));
  std::vector<std::string> labels;
  for (const nlohmann::json& record : records()) labels.push_back(record["gang"]["label"]);
  // Each label comes twice, once for each attempt; the order in which boards end is left open.
  EXPECT_THAT(labels, ::testing::UnorderedElementsAre("A1", "B1", "A1", "B1"));
}

TEST_F(GangSim, TheTableShowsTheVirtualClocksTimes) {
  const RunResult r = gang({"FIRM.HEX", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("2529/2529     0.0 s  успешно")));
  // The first digit may not be zero, so a time such as 12.3 passes and 0.4 does not: the virtual
  // clock must have counted at least one second.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("2529/2529 +[1-9][0-9]*\\.[0-9] s  успешно"));
  EXPECT_THAT(r.out, HasSubstr("\nВСЕ ПЛАТЫ ГОДНЫ: 4 из 4\n"));
}

TEST_F(GangSim, TheRoundsEndRingsOnceWhenAllPassedAndThriceWhenAnyFailed) {
  for (const auto& [fault, bells] :
       std::vector<std::pair<std::string, long>>{{"", 1}, {"--sim-fault=silent", 3}}) {
    // No -q in these arguments, since it would silence the bells that are counted.
    std::vector<std::string> args{"FIRM.HEX"};
    if (!fault.empty()) args.push_back(fault);
    const RunResult r = gang(args);
    // Counts bells in the whole output, while the check of the ending below shows that they stand
    // together after the last line. Both are needed to rule out a stray bell earlier on.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\a'), bells) << fault;
    // After the verdict, and nothing after them.
    EXPECT_THAT(r.out,
                ::testing::EndsWith("\n" + std::string(static_cast<std::size_t>(bells), '\a')));
  }
  // varnix's -q and -m, however spelled, silence them as they do its beeps.
  for (const char* quiet : {"-q", "-Quiet", "/q", "-m"}) {
    const RunResult r = gang({"FIRM.HEX", quiet});
    EXPECT_EQ(r.out.find('\a'), std::string::npos) << quiet;
  }
}

TEST_F(GangSim, RepeatProgramsTheNextSetUntilQ) {
  // The first Enter starts round 1, the second answers the prompt for the next boards and so
  // starts round 2, and q ends the gang: 2 rounds x 4 boards = 8.
  const RunResult r = gang({"--repeat", "--report=+runs.jsonl", "FIRM.HEX", "-q"}, "\n\nq");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Следующие платы: установите, сбросьте и нажмите клавишу "
                               "(q, ESC - конец)...\n"));
  EXPECT_THAT(r.out, HasSubstr("Всего запрограммировано плат: 8 из 8, комплектов: 2\n"));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u * boards);
  EXPECT_EQ(lines.front()["gang"]["round"], 1);
  EXPECT_EQ(lines.back()["gang"]["round"], 2);
}

// What would make every board do something other than be programmed is
// read as varnix reads it and refused before the prompt: no board file is
// made, no record written.
TEST_F(GangSim, ARunThatWouldNotProgramTheBoardsIsRefusedBeforeAnythingIsTouched) {
  // The reason is a part of the text expected on standard error, so the words around it are left
  // open.
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::string read_back = "asks for a read-back (-t)";
  // The read-back is tried with both option signs, in both cases, with further letters after it,
  // and before and after the file name, as each of these spellings must be recognised.
  const std::vector<Case> cases = {
      {{"-tx", "FIRM.HEX"}, read_back},
      {{"/T", "FIRM.HEX"}, read_back},
      {{"-T5", "FIRM.HEX"}, read_back},
      {{"FIRM.HEX", "-t"}, read_back},
      {{"FIRM.HEX", "-tq"}, read_back},
      {{"FIRM.HEX", "-d"}, "a dump after the write (-d)"},
      {{"FIRM.HEX", "--verfy"}, "varnix-gang: unknown host option --verfy; 'varnix --help' lists"},
      {{"FIRM.HEX", "--reset-ms=abc"}, "--reset-ms: expected milliseconds from 1 to 10000"},
      {{"FIRM.HEX", "--boot=dtr"}, "--boot: needs --reset=LINE"},
      {{"FIRM.HEX", "--list-ports"}, "--list-ports: lists the ports instead of programming"},
      {{"FIRM.HEX", "--read-file=x.bin"}, "--read-file: is for a read-back (-t)"},
      {{"FIRM.HEX", "--dump-file=x.bin"}, "--dump-file: would be one file for every board"},
      {{"MISSING.HEX"}, "before anything is done (\"Файл MISSING.HEX не найден!\")"},
      {{"FIRM.HEX", "-h"}, "before anything is done (it shows its usage text)"},
  };
  for (const Case& c : cases) {
    // A records file is asked for in every case; without that its absence at the end would prove
    // nothing.
    std::vector<std::string> args = {"--report=+runs.jsonl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = gang(args);
    EXPECT_EQ(r.exit_code, 2) << c.args.front() << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason)) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();  // no table, no prompt
    for (int board = 1; board <= boards; ++board)
      EXPECT_FALSE(std::filesystem::exists(path(flash_name(board)))) << c.args.front();
    EXPECT_FALSE(std::filesystem::exists(path("runs.jsonl"))) << c.args.front();
  }
}

TEST_F(GangSim, ACompareRoundGivesEachBoardItsVerdictAndWritesNone) {
  ASSERT_EQ(gang({"FIRM.HEX", "-q"}).exit_code, 0);
  Bytes changed = read(flash_name(3));
  // Turning over all eight bits makes the byte differ from the image whatever it was, and the
  // address comes back in the expected message as Addr:8000.
  changed[0x8000] ^= 0xFF;
  write(flash_name(3), changed);
  const RunResult r = gang({"--compare", "--report=+runs.jsonl", "FIRM.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" s  совпадает\n"));
  EXPECT_THAT(r.out, HasSubstr("Совпадают с образом плат: 3 из 4\n"
                               "  плата 3, порт sim:b3.bin: ОШИБКА проверки! Addr:8000"));
  // The changed byte must still be there: a compare reports the difference and does not mend it.
  EXPECT_EQ(read(flash_name(3)), changed);
  for (const nlohmann::json& record : records()) EXPECT_EQ(record["operation"], "compare");
  // Board 1 passed the compare, so a copy of its FLASH makes board 3 match again and all four must
  // pass.
  write(flash_name(3), read(flash_name(1)));
  EXPECT_EQ(gang({"--compare", "FIRM.HEX", "-q"}).exit_code, 0);
}

TEST_F(GangSim, ARunThatDiesIsAFailedBoardAndTheOthersGoOn) {
  // A varnix that the system kills on board 2.
  const std::string script = path("dying-varnix").string();
  // The script knows its board by the FLASH name among its arguments and kills its own shell. For
  // the other boards exec puts the real program in the shell's place, so that its exit code and
  // signals reach the gang unchanged.
  std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *b2.bin*) kill -KILL $$;; esac\nexec "
                        << VARNIX_BINARY << " \"$@\"\n";
  chmod(script.c_str(), 0755);
  const RunResult r = gang({"--varnix=" + script, "--report=+runs.jsonl", "FIRM.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 3 из 4\n"
                               "  плата 2, порт sim:b2.bin: varnix прерван сигналом 9\n"));
  EXPECT_EQ(flash_of(4), hex_image("FIRM.HEX"));
  // Its record is whole, in the runs' own layout, with documented values.
  for (const nlohmann::json& record : records()) {
    // The three other records were written by their own runs; only the one for the killed run is
    // judged here.
    if (record["gang"]["index"] != 2) continue;
    EXPECT_EQ(record["record_version"], 3);
    EXPECT_EQ(record["outcome"], "failure");
    EXPECT_EQ(record["exit_code"], 1);
    EXPECT_EQ(record["device"], "sim");
    EXPECT_EQ(record["ended_by"]["signal"], "SIGKILL");
    EXPECT_EQ(record["verify_requested"], true);
    EXPECT_EQ(record["gang"]["result"], "failed");
    // Only the presence of these keys is asked, not their values.
    for (const char* key : {"version", "started", "files", "phases", "verify", "console_errors"})
      EXPECT_TRUE(record.contains(key)) << key;
  }
}

TEST_F(GangSim, APortThatARetryCannotOpenEndsTheGangWithExitOneAndTheReason) {
  // Board 2 dies in its write; its retry finds the port gone, as varnix says it.
  const std::string script = path("losing-varnix").string();
  // The file "lost" carries the state from one run to the next: the first run on board 2 makes it
  // and exits with 1, and the retry finds it and exits with 2 and a message about the port. Other
  // boards go straight to the real program.
  std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *b2.bin*)\n"
                        << "  if [ -e lost ]; then echo 'varnix: /dev/ttyUSB1 cannot be opened: "
                           "No such file or directory' >&2; exit 2; fi\n"
                        << "  : > lost; exit 1;;\nesac\nexec " << VARNIX_BINARY << " \"$@\"\n";
  chmod(script.c_str(), 0755);
  // Three Enters: one for the start, one for the retry, and one that would answer the prompt for
  // the next boards. That prompt must not come although --repeat is given and a key is waiting.
  const RunResult r =
      gang({"--varnix=" + script, "--retry=1", "--repeat", "FIRM.HEX", "-q"}, "\n\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: board 2, port sim:b2.bin: /dev/ttyUSB1 cannot be "
                               "opened: No such file or directory; the gang ends\n"));
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 3 из 4\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Следующие платы")));
}

TEST_F(GangSim, TheGangsStopReachesAStoppedRun) {
  // Board 2's shell stops itself before the real program starts. A stopped process does not act on
  // SIGTERM until it is continued, so the signal alone would leave it hanging. The wait for board
  // 4's last phase shows that the gang is at work before it is told to end.
  const RunResult r =
      gang_stopped_at({"--varnix=" + varnix_that(2, "kill -STOP $$"), "FIRM.HEX", "-q"},
                      "sim:b4.bin готово", SIGTERM, "\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("плата 2, порт sim:b2.bin: не завершено, прервано сигналом SIGTERM"));
  // Ended by the stop itself, not by the kill that follows a stop unheeded.
  EXPECT_LT(ended_after_stop_, std::chrono::seconds(5));
}

TEST_F(GangSim, ARunThatSendsNoProgressIsEndedAndItsBoardFailed) {
  // Three ways to say nothing: a process that does not run at all, one that runs but sends no
  // progress, and one that also ignores SIGTERM, a setting that lasts through exec.
  const struct {
    const char* what;
    std::string shell;
  } cases[] = {
      {"stopped", "kill -STOP $$"},
      {"silent", "exec sleep 30"},
      // Deaf to the stop as well: killed once the stop had its time.
      {"deaf", "trap '' TERM; exec sleep 30"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = gang({"--varnix=" + varnix_that(2, c.shell), "--stall=1",
                              "--report=+runs.jsonl", "FIRM.HEX", "-q"});
    // The sleep would take 30 s by itself, so an end within 20 s shows that the gang cut the run
    // short. The time is taken on the real clock, not the virtual one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 3 из 4\n")) << c.what;
    EXPECT_THAT(r.out, HasSubstr("varnix молчал 1 с, этап: старт; прогон остановлен")) << c.what;
    const auto lines = records();
    // The board that was cut short has a record too, so the count is 4 and not 3.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards)) << c.what;
    for (const nlohmann::json& record : lines) {
      if (record["gang"]["index"] == 2) {
        EXPECT_EQ(record["gang"]["result"], "failed") << c.what;
      }
    }
    // Left in place, the file would be appended to and the next case would find 8 lines.
    std::filesystem::remove(path("runs.jsonl"));
  }
}

TEST_F(GangSim, EachBoardResetByItsOwnLineNeedsNoKeyAndIsStartedAfter) {
  // The input is empty, and a prompt would take its end as ESC and leave the boards untouched.
  // Exit code 0 therefore shows that no key was waited for.
  const RunResult r = gang(
      {"--reset=dtr", "--after=reset", "FIRM.HEX", "-q", "--sim-start=app", "--sim-reset-line=dtr"},
      "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте")));
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 4 из 4\n"));
  for (int board = 1; board <= boards; ++board) EXPECT_EQ(flash_of(board), hex_image("FIRM.HEX"));
}

TEST_F(GangSim, ARetryAfterAResetByLineAsksForNoKey) {
  const RunResult r = gang({"--reset=dtr", "--retry=1", "--report=+runs.jsonl", "FIRM.HEX", "-q",
                            "--sim-reset-line=dtr", "--sim-fault=silent"},
                           "");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте")));
  // Two attempts on four boards without any key: the retry went ahead by itself.
  EXPECT_EQ(records().size(), 2u * boards);
}

TEST_F(GangSim, BoardsThatRunTheirLoaderAlreadyNeedNoKey) {
  // VARNIX reads -Wx as -w (the x is ignored), and so does the gang.
  for (const char* no_bootstrap : {"-w", "-Wx"}) {
    // No key is given, so a reset prompt would end the round with no board programmed.
    const RunResult r = gang({"FIRM.HEX", no_bootstrap, "-q", "--sim-start=loader"}, "");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте")));
    EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 4 из 4\n"));
  }
}

TEST_F(GangSim, NoKeyForTheResetTouchesNoBoardAndLeavesARecordAndALine) {
  // Both cases leave the same summary and records; only the line on standard error tells an ESC
  // that was typed from an input that ended.
  const struct {
    std::string_view keys;
    const char* said;
  } cases[] = {
      {"\x1b", "varnix-gang: ESC at the reset prompt; no board was touched\n"},
      {"",
       "varnix-gang: standard input ended at the reset prompt; taken as ESC; no board was "
       "touched\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = gang({"--report=+runs.jsonl", "FIRM.HEX", "-q"}, c.keys);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out,
                HasSubstr("Запрограммировано плат: 0 из 4\n"
                          "  плата 1, порт sim:b1.bin: не завершено, сброс не подтвержден\n"));
    // Compared whole, so nothing else may be written to standard error.
    EXPECT_EQ(r.err, c.said);
    EXPECT_FALSE(exists(flash_name(1)));
    const auto lines = records();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards));
    for (const nlohmann::json& record : lines) {
      // Attempt 0 marks a board on which no run was started; runs count from 1.
      EXPECT_EQ(record["gang"]["attempt"], 0);
      EXPECT_EQ(record["gang"]["result"], "unfinished");
      EXPECT_EQ(record["failed_phase"], "reset");
      // No signal was involved, so the field is there but null. A gang ended by SIGTERM at this
      // prompt names the signal in it.
      EXPECT_EQ(record["ended_by"], nullptr);
    }
    // The next case counts its lines from an empty file again.
    std::filesystem::remove(path("runs.jsonl"));
  }
}

TEST_F(GangSim, AStopAtAPromptLeavesARecordAndALine) {
  // No keys are typed, and the input stays open, so the gang is still waiting at its prompt when
  // the signal comes.
  const RunResult r =
      gang_stopped_at({"--report=+runs.jsonl", "FIRM.HEX", "-q"}, "Сбросьте все платы", SIGTERM);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "varnix-gang: ended by SIGTERM at the reset prompt; no board was touched\n");
  EXPECT_THAT(r.out, HasSubstr("не завершено, прервано до сброса плат"));
  const auto lines = records();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards));
  EXPECT_EQ(lines[0]["ended_by"]["signal"], "SIGTERM");
  EXPECT_EQ(lines[0]["ended_by"]["phase"], "reset");
  // At the prompt for the next boards, after a round that went right.
  const RunResult next = gang_stopped_at({"--repeat", "FIRM.HEX", "-q", "-w", "--sim-start=loader"},
                                         "Следующие платы", SIGTERM);
  // The round went right, yet a signal at this prompt gives exit code 1. An input that ends at the
  // same prompt counts as ESC and gives 0, as the last run below shows.
  EXPECT_EQ(next.exit_code, 1) << next.out << next.err;
  EXPECT_EQ(next.err, "varnix-gang: ended by SIGTERM at the prompt for the next boards\n");
  // The one Enter is used up by the first round, so the prompt for the next boards meets the end
  // of the input.
  const RunResult ended = gang({"--repeat", "FIRM.HEX", "-q"}, "\n");
  EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
  EXPECT_EQ(ended.err,
            "varnix-gang: standard input ended at the prompt for the next boards; taken as ESC\n");
}

TEST_F(GangSim, TwoBoardsOnOneDeviceEndWithExitTwoBeforeAnyIsTouched) {
  const RunResult r =
      run({"--port=sim:b1.bin", "--port=sim:b1.bin", "FIRM.HEX", "--clock=virtual"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: two boards on one device: sim:b1.bin and sim:b1.bin"));
  // Refused before the table and the prompt, so standard output stays empty.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists("b1.bin"));
}

TEST_F(GangSim, ARecordsFileThatTheOutputRuleRefusesEndsWithExitTwoBeforeAnyBoard) {
  std::filesystem::create_directory(path("gdir"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The link's target is not made, so the refusal cannot depend on the target being there.
  std::filesystem::create_symlink("elsewhere.jsonl", path("link.jsonl"));
  // Board 2 has its FLASH file beforehand while board 3 has none, so the cases cover a file that
  // can be looked up and one that can be known only by its path.
  write(flash_name(2), Bytes(65536, 0xFF));
  // Kept for the end of the test, where each input must still hold the same bytes after all the
  // refusals.
  const Bytes firmware = read("FIRM.HEX");
  const Bytes loader = read("qorvinp.bin");
  const struct {
    const char* report;
    const char* why;
  } cases[] = {
      {"+FIRM.HEX", "is the same file as the file FIRM.HEX on the command line"},
      {"+qorvinp.bin", "is the same file as the loader file"},
      {"+b2.bin", "is the same file as the FLASH of sim:b2.bin"},
      // A FLASH file that the board's first run makes.
      {"+./gdir/../b3.bin", "is the same file as the FLASH of sim:b3.bin"},
      {"+gdir", "is a directory"},
      {"+nodir/x.jsonl", "a directory that does not exist"},
      {"+link.jsonl", "symbolic link"},
      {"+fifo", "no process has the FIFO open for reading"},
  };
  for (const auto& c : cases) {
    const RunResult r = gang({std::string("--report=") + c.report, "FIRM.HEX", "-q"});
    EXPECT_EQ(r.exit_code, 2) << c.report << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("varnix-gang: --report=") + c.report)) << c.report;
    EXPECT_THAT(r.err, HasSubstr(c.why)) << c.report;
    EXPECT_EQ(r.out, "") << c.report;
    // Board 1 stands for all here: its file does not exist beforehand, unlike board 2's, so it
    // would appear if a run had started.
    EXPECT_FALSE(exists(flash_name(1))) << c.report;
  }
  EXPECT_EQ(read("FIRM.HEX"), firmware);
  EXPECT_EQ(read("qorvinp.bin"), loader);
  EXPECT_EQ(read(flash_name(2)), Bytes(65536, 0xFF));
}

// An input named by its absolute path is a file as varnix reads it, not an
// option: the records file may not be written over it either.
TEST_F(GangSim, AnInputByItsAbsolutePathIsAFileTheRecordsMayNotOverwrite) {
  // An absolute path starts with a slash, as options such as /T do, so the gang must tell the two
  // apart. The records file is named by its relative path, so the two names match only as files,
  // not as text.
  const Bytes firmware = read("FIRM.HEX");
  const std::string absolute = path("FIRM.HEX").string();
  const RunResult r = gang({"--report=+FIRM.HEX", absolute, "-q"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("is the same file as the file " + absolute + " on the command line"));
  EXPECT_EQ(read("FIRM.HEX"), firmware);
  EXPECT_FALSE(exists(flash_name(1)));
}

TEST_F(GangSim, TheGangDecidesWhatItsRunsTakeFromTheEnvironment) {
  {
    // Every run's record reaches the gang's file, each with its gang object;
    // a port for every run reaches none.
    const ScopedVariable report("VARNIX_REPORT", "+runs.jsonl");
    // A run that took this port would fail to open it, so exit code 0 shows that each run used the
    // gang's own --port.
    const ScopedVariable port("VARNIX_PORT", "/dev/nonexist");
    const RunResult r = gang({"FIRM.HEX", "-q"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto lines = records();
    // No --report is given on the command line, so these lines can only have come through the
    // environment variable.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards));
    for (const nlohmann::json& record : lines) EXPECT_TRUE(record.contains("gang"));
  }
  // The first part programmed this board. With its file gone, the last check can show that the
  // refused start made none.
  std::filesystem::remove(path(flash_name(1)));
  // The variables of the block above are unset by now. This value has no plus sign, so it asks for
  // a file to be replaced rather than appended to, which the gang refuses.
  const ScopedVariable replaced("VARNIX_REPORT", "one.json");
  const RunResult r = gang({"FIRM.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: VARNIX_REPORT=one.json: a gang appends"));
  EXPECT_FALSE(exists("one.json"));
  EXPECT_FALSE(exists(flash_name(1)));
}

TEST_F(GangSim, TwoSimulatedBoardsOnHardLinksOfOneFileAreOneBoard) {
  write("b1.bin", Bytes(65536, 0xFF));
  // The two names are different paths even when fully resolved, so the boards can be found equal
  // only by the identity of the file itself.
  std::filesystem::create_hard_link(path("b1.bin"), path("same.bin"));
  const RunResult r =
      run({"--port=sim:b1.bin", "--port=sim:same.bin", "FIRM.HEX", "--clock=virtual"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err,
              HasSubstr("varnix-gang: two boards on one device: sim:same.bin and sim:b1.bin"));
  // The blank FLASH must still be blank: neither board was written.
  EXPECT_EQ(read("b1.bin"), Bytes(65536, 0xFF));
}

TEST_F(GangSim, ABadGangOptionEndsWithExitTwo) {
  // A retry count that is no number, a report without the plus sign for appending, and an option
  // that a gang does not take.
  for (const char* option : {"--retry=x", "--report=runs.json", "--trace=t.txt"}) {
    const RunResult r = gang({"FIRM.HEX", option});
    EXPECT_EQ(r.exit_code, 2) << option;
    // The message must be the gang's own, not one passed on from a run.
    EXPECT_THAT(r.err, ::testing::StartsWith("varnix-gang: ")) << option;
    EXPECT_EQ(r.out, "") << option;
  }
}

TEST_F(GangSim, ARefusedOptionOfEveryRunEndsWithExitTwo) {
  // Read by the shared rows before the prompt: no board is run.
  const RunResult r = gang({"FIRM.HEX", "--sim-wiring=three"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  // The whole of standard error is this one line. Had each of the four runs refused the option for
  // itself, the text would differ.
  EXPECT_EQ(r.err, "varnix-gang: --sim-wiring: expected one or two, not 'three'\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace varnix::e2e
