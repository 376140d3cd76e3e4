// varnix-gang on the real clock: four boards served by varnix-board on
// pseudo-terminals, programmed at once, one key for all their resets.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/realtime/pty_support.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Boards are numbered from 1 to this, as the gang numbers its ports when they have no labels.
constexpr int board_count = 4;

// Fixture that runs the gang without a screen and checks its output, records, FLASH and ports.
// start_boards() comes first, since gang_args() and the accessors use what it has filled in.
// flash_of() ends the board's server, so it belongs after the gang's run.
class GangOnPtys : public PseudoTerminal {
 protected:
  void SetUp() override {
    PseudoTerminal::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  // Boards 1..4; `faults` gives a board its --fault= option.
  void start_boards(const std::map<int, std::string>& faults = {}) {
    for (int board = 1; board <= board_count; ++board) {
      const auto fault = faults.find(board);
      fault_options_.push_back(fault == faults.end() ? "" : "--fault=" + fault->second);
      boards_.push_back(std::make_unique<BoardServer>(
          path(flash_name(board)), "--start=rom",
          fault_options_.back().empty() ? nullptr : fault_options_.back().c_str()));
      ASSERT_FALSE(boards_.back()->slave().empty());
      // The watch is set up before the gang opens the port, so as_it_was() can later compare with
      // the state from before the run.
      watches_.push_back(std::make_unique<PortWatch>(boards_.back()->slave()));
    }
  }

  std::vector<std::string> gang_args(std::vector<std::string> more) const {
    std::vector<std::string> args;
    // The ports go in the order of the boards, which makes the gang's number for a board the same
    // as the test's.
    for (const auto& board : boards_) args.push_back("--port=" + board->slave());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The board's FLASH once its server has ended and saved it.
  Image flash_of(int board) {
    boards_[static_cast<std::size_t>(board - 1)]->stop();
    const Bytes bytes = read(flash_name(board));
    Image image;
    // A file shorter than the image leaves the rest at 0xFF, the value of erased FLASH; bytes
    // beyond the image are not compared.
    image.fill(0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image;
  }

  std::string slave(int board) const {
    // board counts from 1 and the vectors from 0; only 1 to 4 are valid, and there is no check.
    return boards_[static_cast<std::size_t>(board - 1)]->slave();
  }
  bool port_as_it_was(int board) const {
    return watches_[static_cast<std::size_t>(board - 1)]->as_it_was();
  }

 private:
  static std::string flash_name(int board) { return "b" + std::to_string(board) + ".bin"; }

  // These three vectors run in step, one entry a board. Members are destroyed in reverse order, so
  // the watches go before the servers whose terminals they watch.
  std::vector<std::string> fault_options_;
  std::vector<std::unique_ptr<BoardServer>> boards_;
  std::vector<std::unique_ptr<PortWatch>> watches_;
};

TEST_F(GangOnPtys, EveryBoardProgrammedWithATableLineByLineAndARecordEach) {
  start_boards();
  const RunResult r = run(gang_args({"--report=+runs.jsonl", "FIRM.HEX", "-q"}), "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (int board = 1; board <= board_count; ++board)
    EXPECT_EQ(flash_of(board), hex_image("FIRM.HEX")) << "board " << board;
  // Into a pipe: whole lines, each a board's row, the prompt or the summary.
  std::istringstream lines(r.out);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line, Not(HasSubstr("\x1b")));
    // A row starts with a board's digit and a space; the size test keeps line[1] within the line.
    if (line.size() > 1 && line[0] >= '1' && line[0] <= '4' && line[1] == ' ') ++rows;
  }
  // Four boards with at least eight lines each make 32. It is a lower bound, so further progress
  // lines do no harm.
  EXPECT_GE(rows, board_count * 8) << r.out;  // start .. done, and the end's rows
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 4 из 4\n"));
  std::ifstream in(path("runs.jsonl"));
  int records = 0;
  for (std::string line; std::getline(in, line); ++records) {
    // With exceptions off, a broken line gives a discarded value, and the assertion can then print
    // that line.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << line;
    EXPECT_EQ(record["outcome"], "success");
    EXPECT_EQ(record["device"], record["gang"]["port"]);
  }
  EXPECT_EQ(records, board_count);
}

TEST_F(GangOnPtys, ASilentBoardAndAStuckCellFailTheSetAndTheOthersAreProgrammed) {
  start_boards({{2, "silent"}, {3, "stuck-bit=8000:04"}});
  const RunResult r = run(gang_args({"FIRM.HEX", "-q"}), "\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // One long substring, so the order of the boards and the advice under each are checked as well.
  // The stuck bit 04 at 8000 turns the written C3 into C7, which is one mismatch.
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 2 из 4\n"
                               "  плата 2, порт " +
                               slave(2) +
                               ": Поиск bootstrap loader ... неудачно\n"
                               "    проверьте установку платы и кабель, затем повторите\n"
                               "  плата 3, порт " +
                               slave(3) +
                               ": ОШИБКА проверки! Addr:8000 записано C3 считано C7, "
                               "расхождений: 1 (Неудачная запись!)\n"
                               "    плата неисправна: на брак\n"
                               "БРАК: 2 из 4 — 2, 3\n"));
  EXPECT_THAT(r.out, HasSubstr("ОШИБКА: Поиск bootstrap loader ... неудачно"));
  // The failure of boards 2 and 3 must not spoil their neighbours.
  EXPECT_EQ(flash_of(1), hex_image("FIRM.HEX"));
  EXPECT_EQ(flash_of(4), hex_image("FIRM.HEX"));
}

TEST_F(GangOnPtys, ATransientFaultIsClearedByARetry) {
  // Board 2 drops back into its ROM loader once, in the middle of the write.
  start_boards({{2, "reset=1200"}});
  const RunResult r =
      run(gang_args({"--retry=1", "--report=+runs.jsonl", "FIRM.HEX", "-q"}), "\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Сбросьте снова плату 2 и нажмите клавишу (ESC - без повтора)\n"));
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 4 из 4\n"));
  EXPECT_EQ(flash_of(2), hex_image("FIRM.HEX"));
  std::ifstream in(path("runs.jsonl"));
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  // Four first attempts and one retry. The retry ends after all the others, so its record is the
  // last.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back()["gang"]["index"], 2);
  EXPECT_EQ(records.back()["gang"]["attempt"], 2);
  EXPECT_EQ(records.back()["outcome"], "success");
}

TEST_F(GangOnPtys, SigtermStopsEveryRunAndPutsThePortsBack) {
  start_boards();
  int keys[2];
  // O_CLOEXEC keeps both ends of the pipe from being inherited across exec by accident.
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  const pid_t gang = start(gang_args({"FIRM.HEX", "-q"}), keys[0]);
  // A failed assertion below would leave the test before finish(); the reaper is for that case,
  // and is told when finish() has already collected the process.
  Reaper reaper{gang};
  close(keys[0]);
  // The write end stays open until the gang has ended, so the gang meets no end of input that
  // could stop it before the signal.
  ASSERT_EQ(::write(keys[1], "\n", 1), 1);
  // Wait until a board is being written, so that SIGTERM interrupts real work.
  ASSERT_TRUE(wait_for_output(" запись ")) << output_so_far();
  kill(gang, SIGTERM);
  const RunResult r = finish(gang);
  reaper.reaped = true;
  close(keys[1]);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 0 из 4\n"));
  for (int board = 1; board <= board_count; ++board) {
    // The text stops at the stage, since the four boards need not be at the same one when the
    // signal comes.
    EXPECT_THAT(r.out, HasSubstr("  плата " + std::to_string(board) + ", порт " + slave(board) +
                                 ": не завершено, прервано сигналом SIGTERM, этап: "));
    EXPECT_TRUE(port_as_it_was(board)) << "board " << board;
  }
}

}  // namespace
}  // namespace varnix::e2e
