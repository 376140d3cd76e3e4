// varnix-gang as the operator sees it: in tmux at 80 by 24, eight boards
// served by varnix-board on pseudo-terminals behind by-id names of 70
// characters, the table and the summary read back from the screen.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "tests/realtime/pty_support.h"
#include "tests/realtime/tmux_support.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Size of the tmux window for the tests on boards and simulations alike. The width checks use
// columns - 1, so a row of 79 columns passes and one of 80 fails even though it would still fit.
constexpr int columns = 80;
constexpr int lines = 24;
const char* const labels[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4"};

// Columns of a UTF-8 line as the terminal shows it.
std::size_t width_of(const std::string& text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one for each code
  // point: "БРАК" is 8 bytes and counts as 4. This equals the width only while every character
  // takes one column; a combining or double-width character in the table would be miscounted.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool ends_with_verdict(const std::string& row) {
  return row.ends_with("ГОДЕН") || row.ends_with("БРАК");
}

// Fixture for the tests that read a tmux pane. A test starts the boards, builds the shell command
// with gang(), hands it to tmux_, sends keys and polls with the wait_for functions. The end of the
// command is known by the file "rc", which then holds its exit code and a newline.
class GangScreen : public PseudoTerminal {
 protected:
  void SetUp() override {
    PseudoTerminal::SetUp();
    // GTEST_SKIP returns from here with tmux_ still empty. The test body does not run, but
    // TearDown does, and resetting an empty optional does nothing.
    if (!TmuxServer::installed()) GTEST_SKIP() << "tmux is not installed";
    tmux_.emplace(path("tmux.sock"));
  }
  void TearDown() override {
    // Reverse of the order of use: first tmux with the gang in its pane, then the boards whose
    // terminals the gang has open, and the base fixture last.
    tmux_.reset();
    boards_.clear();
    PseudoTerminal::TearDown();
  }

  // Eight boards, each behind a link named as a line names an adapter, 70
  // characters long; `faults` gives a board (1 up) its --fault= option.
  void start_boards(const std::map<int, std::string>& faults = {}) {
    const std::filesystem::path by_id = path("by-id");
    std::filesystem::create_directory(by_id);
    for (int board = 1; board <= 8; ++board) {
      const auto fault = faults.find(board);
      fault_options_.push_back(fault == faults.end() ? "" : "--fault=" + fault->second);
      // A board without a fault gets nullptr, not an empty argument; with "silent" the option is
      // "--fault=silent".
      boards_.push_back(std::make_unique<BoardServer>(
          path("b" + std::to_string(board) + ".bin"), "--start=rom",
          fault_options_.back().empty() ? nullptr : fault_options_.back().c_str()));
      ASSERT_FALSE(boards_.back()->slave().empty());
      std::string name = "usb-FTDI_FT232R_USB_UART_A50283B" + std::to_string(board) + "-if00-port0";
      // Length of the full link: directory, slash and name. The name has 44 characters, so a
      // directory of 20 gives 65 and five x go in after "usb-". A longer directory may pass 70;
      // the test before the subtraction keeps the unsigned difference from wrapping.
      const std::size_t whole = by_id.string().size() + 1 + name.size();
      if (whole < 70) name.insert(4, std::string(70 - whole, 'x'));
      links_.push_back((by_id / name).string());
      std::filesystem::create_symlink(boards_.back()->slave(), links_.back());
    }
  }

  std::string gang(const std::string& more) const {
    std::string command = shell_quote(VARNIX_GANG_BINARY);
    // labels and links_ run in step, so board 3 is A3 and board 5 is B1. Without start_boards()
    // there are no links and the command names no port.
    for (std::size_t i = 0; i < links_.size(); ++i)
      command += " " + shell_quote("--port=" + std::string(labels[i]) + "=" + links_[i]);
    // `more` goes in unquoted so that it can hold several options; a caller must quote what the
    // shell would split.
    return command + " " + more;
  }

  // Waits for `seen` on the pane; false after `limit`.
  bool wait_for(const std::function<bool(const std::string&)>& seen,
                std::chrono::seconds limit = 120s) const {
    // The steady clock keeps the limit right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Samples the screen about every 50 ms, so text that comes and goes between two captures is
      // not seen. Wait for something that stays up long enough or for the end.
      if (seen(tmux_->capture())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool wait_for_text(const std::string& text) const {
    return wait_for([&](const std::string& pane) { return pane.find(text) != std::string::npos; });
  }
  bool wait_for_end() const {
    // Ignores the pane and looks for the file alone, so it works whatever the last screen shows.
    // Read "rc" only after this has returned true.
    return wait_for([&](const std::string&) { return exists("rc"); });
  }

  // The screen's rows with every wrapped line joined back, and with what
  // scrolled off the top.
  std::vector<std::string> whole_screen() const { return split_rows(tmux_->capture("-J -S -")); }

  // Optional because it is built only once SetUp has found tmux installed.
  std::optional<TmuxServer> tmux_;
  // Entry i is the link of board i + 1.
  std::vector<std::string> links_;

 private:
  std::vector<std::string> fault_options_;
  std::vector<std::unique_ptr<BoardServer>> boards_;
};

TEST_F(GangScreen, EightBoardsTwoOfThemFailedFitTheScreenWithVerdictsAndActions) {
  // Boards 3 and 5 carry the labels A3 and B1, the two that the checks below expect to fail.
  start_boards({{3, "silent"}, {5, "stuck-bit=8000:04"}});
  ASSERT_EQ(tmux_->start(path(""), gang("--report=+runs.jsonl FIRM.HEX"), columns, lines),
            std::nullopt);
  // The screen's bytes as they come, for the bells.
  tmux_->command("pipe-pane -o -t varnix " + shell_quote("cat >> " + path("raw.log").string()));
  ASSERT_TRUE(wait_for_text("Сбросьте все платы")) << tmux_->capture();
  tmux_->send_keys("Enter");
  ASSERT_TRUE(wait_for_end()) << tmux_->capture();
  EXPECT_EQ(read("rc"), (Bytes{'1', '\n'})) << tmux_->capture();

  const std::vector<std::string> rows = whole_screen();
  std::set<std::string> failed;
  int table_rows = 0;
  for (const std::string& row : rows) {
    // Because wrapped lines are joined back, a row that is too long appears here as one wide line
    // and not as two that would each pass.
    EXPECT_LE(width_of(row), static_cast<std::size_t>(columns - 1)) << "wrapped: " << row;
    for (const char* label : labels) {
      // The two spaces after the label pick out table rows and leave out other lines that mention
      // a label, such as the list of failed boards.
      if (!row.starts_with(std::string(label) + "  ")) continue;
      // Counted before the serial is made from it, so the first row must show A50283B1 and the
      // fifth, B1, A50283B5. This checks the order of the rows too, and a second copy of the table
      // would push the count past 8.
      ++table_rows;
      EXPECT_TRUE(ends_with_verdict(row)) << row;
      if (row.ends_with("БРАК")) failed.insert(label);
      // A passed row's port, shortened, keeps the adapter's serial number.
      const std::string serial = "A50283B" + std::to_string(table_rows);
      if (row.ends_with("ГОДЕН")) {
        EXPECT_THAT(row, HasSubstr("…" + serial + "-if00-port0 ["));
      }
    }
  }
  EXPECT_EQ(table_rows, 8) << tmux_->capture();
  EXPECT_EQ(failed, (std::set<std::string>{"A3", "B1"})) << tmux_->capture();
  const std::string pane = tmux_->capture();
  // The newlines on both sides make this a whole line of the visible pane, not part of a longer
  // one.
  EXPECT_THAT(pane, HasSubstr("\nБРАК: 2 из 8 — A3, B1\n"));
  EXPECT_THAT(pane, HasSubstr("проверьте установку платы и кабель, затем повторите"));
  EXPECT_THAT(pane, HasSubstr("плата неисправна: на брак"));
  EXPECT_THAT(pane, Not(HasSubstr("Сбросьте")));
  // Colour on a terminal: the failed rows in red.
  EXPECT_THAT(tmux_->capture("-e"), HasSubstr("\x1b[31m"));
  // Three bells at the end, once they have reached the log.
  EXPECT_TRUE(wait_for(
      [&](const std::string&) {
        // The pane is not looked at; wait_for only repeats the reading of the log for up to ten
        // seconds.
        const Bytes raw = read("raw.log");
        return std::count(raw.begin(), raw.end(), '\a') == 3;
      },
      10s))
      << "the bells heard: " << std::count(read("raw.log").begin(), read("raw.log").end(), '\a');

  std::ifstream in(path("runs.jsonl"));
  std::set<std::string> recorded;
  for (std::string line; std::getline(in, line);)
    recorded.insert(nlohmann::json::parse(line)["gang"]["label"].get<std::string>());
  // A set drops duplicates, so this proves that each label was recorded and no other, not that
  // there are exactly eight lines.
  EXPECT_EQ(recorded, (std::set<std::string>(std::begin(labels), std::end(labels))));
}

TEST_F(GangScreen, CtrlCDuringTheWriteLeavesTheTableAndTheSummaryOnOneScreen) {
  start_boards();
  ASSERT_EQ(tmux_->start(path(""), gang("FIRM.HEX -q"), columns, lines), std::nullopt);
  ASSERT_TRUE(wait_for_text("Сбросьте все платы")) << tmux_->capture();
  tmux_->send_keys("Enter");
  // The stage shown in a row proves that writing has begun, so the interrupt lands in the middle
  // of the work and not at the prompt.
  ASSERT_TRUE(wait_for_text(" запись")) << tmux_->capture();
  tmux_->send_keys("C-c");
  ASSERT_TRUE(wait_for_end()) << tmux_->capture();
  EXPECT_EQ(read("rc"), (Bytes{'1', '\n'})) << tmux_->capture();
  // Includes the history, so a table drawn twice or scrolled away would show up as extra rows. The
  // empty rows at the foot of the pane are dropped before counting.
  std::vector<std::string> rows = whole_screen();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  EXPECT_LE(rows.size(), static_cast<std::size_t>(lines)) << tmux_->capture("-S -");
  // front() below needs at least one row.
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.front().starts_with("A1  ")) << tmux_->capture("-S -");
  const std::string pane = tmux_->capture();
  EXPECT_THAT(pane, HasSubstr("ПРЕРВАНО"));
  EXPECT_THAT(pane, HasSubstr("прервано сигналом SIGINT"));
  for (const std::string& row : rows)
    EXPECT_LE(width_of(row), static_cast<std::size_t>(columns - 1)) << row;
}

// Simulated boards on the virtual clock, for what needs no wire.
class GangScreenSim : public GangScreen {
 protected:
  std::string sim_gang(const std::string& more) const {
    return shell_quote(VARNIX_GANG_BINARY) +
           " --port=sim:s1.bin --port=sim:s2.bin --clock=virtual " + more;
  }
};

TEST_F(GangScreenSim, QAfterARoundLeavesTheTotalsOnALineOfTheirOwnAndNoPrompt) {
  ASSERT_EQ(tmux_->start(path(""), sim_gang("--repeat FIRM.HEX -q"), columns, lines), std::nullopt);
  ASSERT_TRUE(wait_for_text("Сбросьте все платы")) << tmux_->capture();
  tmux_->send_keys("Enter");
  ASSERT_TRUE(wait_for_text("Следующие платы")) << tmux_->capture();
  tmux_->send_keys("q");
  ASSERT_TRUE(wait_for_end()) << tmux_->capture();
  EXPECT_EQ(read("rc"), (Bytes{'0', '\n'})) << tmux_->capture();
  const std::vector<std::string> rows = split_rows(tmux_->capture());
  EXPECT_THAT(tmux_->capture(), Not(HasSubstr("нажмите")));
  const auto totals =
      std::find(rows.begin(), rows.end(), "Всего запрограммировано плат: 2 из 2, комплектов: 1");
  ASSERT_NE(totals, rows.end()) << tmux_->capture();
  // The verdict of the round must stand directly above the totals, with no remains of the prompt
  // between them.
  EXPECT_EQ(*(totals - 1), "ВСЕ ПЛАТЫ ГОДНЫ: 2 из 2");
  // The cursor on the empty line under them.
  const std::string cursor =
      tmux_->command("display-message -p -t varnix '#{cursor_x} #{cursor_y}'");
  // tmux counts the cursor from 0, like the index into rows, and rows holds only the visible pane.
  // Totals at index 4 therefore put the cursor at "0 5".
  EXPECT_EQ(cursor, "0 " + std::to_string(totals - rows.begin() + 1) + "\n");
  // The two virtual runs' times, as they printed them.
  EXPECT_THAT(rows[0], ::testing::ContainsRegex(" [1-9][0-9]*\\.[0-9] s ГОДЕН$"));
}

TEST_F(GangScreenSim, ATerminalResizedAtThePromptGetsTheTableLaidOutAnew) {
  ASSERT_EQ(tmux_->start(path(""), sim_gang("FIRM.HEX -q"), columns, lines), std::nullopt);
  ASSERT_TRUE(wait_for_text("Сбросьте все платы")) << tmux_->capture();
  // The bar must be there at 80 columns first, or its absence after the resize would prove
  // nothing.
  ASSERT_THAT(tmux_->capture(), HasSubstr("[................]"));
  tmux_->command("resize-window -t varnix -x 50 -y 24");
  // Too narrow for the bar: it goes, and the verdict stays.
  ASSERT_TRUE(wait_for(
      [](const std::string& pane) {
        // The newline right after the state shows that nothing follows it on the narrowed row.
        return pane.find("1  sim:s1.bin   0%    0.0 s ожидание\n") != std::string::npos;
      },
      10s))
      << tmux_->capture();
  EXPECT_THAT(tmux_->capture(), Not(HasSubstr("[....")));
  tmux_->send_keys("Enter");
  ASSERT_TRUE(wait_for_end()) << tmux_->capture();
  // What the screen shows (tmux keeps the rows of before in its history).
  for (const std::string& row : split_rows(tmux_->capture("-J")))
    EXPECT_LE(width_of(row), 49u) << row;
}

TEST_F(GangScreenSim, NoColourWithNoColorSetOrIntoAPipe) {
  ASSERT_EQ(tmux_->start(path(""), "NO_COLOR=1 " + sim_gang("FIRM.HEX -q"), columns, lines),
            std::nullopt);
  ASSERT_TRUE(wait_for_text("Сбросьте все платы")) << tmux_->capture();
  tmux_->send_keys("Enter");
  ASSERT_TRUE(wait_for_end()) << tmux_->capture();
  EXPECT_THAT(tmux_->capture(), HasSubstr("ВСЕ ПЛАТЫ ГОДНЫ: 2 из 2"));
  // Matches a colour or style sequence with a nonzero digit in it, such as ESC[31m or ESC[1m. The
  // plain resets ESC[m and ESC[0m do not match and are allowed.
  EXPECT_FALSE(std::regex_search(tmux_->capture("-e"), std::regex("\x1b\\[[0-9;]*[1-9][0-9;]*m")))
      << tmux_->capture("-e");
  use_program(VARNIX_GANG_BINARY);
  // The second half needs no tmux: run() collects the output, and the newline answers the prompt.
  // Here no escape sequence is accepted, not even a reset.
  const RunResult piped =
      run({"--port=sim:p1.bin", "--port=sim:p2.bin", "--clock=virtual", "FIRM.HEX", "-q"}, "\n");
  EXPECT_EQ(piped.exit_code, 0) << piped.out << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("ВСЕ ПЛАТЫ ГОДНЫ: 2 из 2"));
  EXPECT_THAT(piped.out, Not(HasSubstr("\x1b[")));
}

TEST_F(GangScreenSim, OneBellWhenEveryBoardPassedOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // script gives the gang a terminal and keeps its raw output, bells included, in the file
  // typescript. With -e it returns the gang's exit code, so the assertion below also checks that
  // the gang succeeded. No key is sent, as the input is /dev/null.
  const std::string command = "cd " + shell_quote(path("").string()) + " && script -qec " +
                              shell_quote(sim_gang("-w --sim-start=loader FIRM.HEX")) +
                              " typescript </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes typescript = read("typescript");
  EXPECT_EQ(std::count(typescript.begin(), typescript.end(), '\a'), 1);
  const std::string text(typescript.begin(), typescript.end());
  EXPECT_THAT(text, HasSubstr("ВСЕ ПЛАТЫ ГОДНЫ: 2 из 2"));
}

}  // namespace
}  // namespace varnix::e2e

namespace varnix::e2e {
namespace {

TEST_F(GangScreenSim, SocketsOfTheirOwnShowEachVerdictAndCountTillTheSessionEnds) {
  // The shell fragment appends --sim-fault=silent to the arguments of a run. It is tied to s2.bin,
  // the file of socket 2, so socket 1 is expected to pass.
  const std::string failing = varnix_running_first("s2.bin", "set -- \"$@\" --sim-fault=silent");
  ASSERT_EQ(
      tmux_->start(path(""),
                   sim_gang("--sockets=own --varnix=" + shell_quote(failing) + " FIRM.HEX -q"),
                   columns, lines),
      std::nullopt);
  ASSERT_TRUE(wait_for_text("Старт: наберите метку гнезда и Enter")) << tmux_->capture();
  // Captures the screen anew at each call, so the waits below see the row change.
  const auto row = [&](const std::string& label) {
    for (const std::string& line : split_rows(tmux_->capture()))
      if (line.starts_with(label + "  ")) return line;
    // With no such row the result is empty, ends_with is false and the wait goes on.
    return std::string();
  };
  tmux_->send_keys("1 Enter");
  ASSERT_TRUE(wait_for([&](const std::string&) { return row("1").ends_with("+1 -0    ГОДЕН"); }))
      << tmux_->capture();
  tmux_->send_keys("2 Enter");
  ASSERT_TRUE(wait_for([&](const std::string&) { return row("2").ends_with("+0 -1    БРАК"); }))
      << tmux_->capture();
  // The verdict of socket 1 must survive the run on socket 2.
  EXPECT_THAT(row("1"), ::testing::EndsWith("ГОДЕН"));
  EXPECT_THAT(tmux_->capture(), HasSubstr("Годных: 1, брак: 1."));
  tmux_->send_keys("q");
  ASSERT_TRUE(wait_for_end()) << tmux_->capture();
  EXPECT_EQ(read("rc"), (Bytes{'1', '\n'})) << tmux_->capture();
  // The rows stay in sight over the session's totals.
  const std::vector<std::string> rows = split_rows(tmux_->capture());
  const auto totals = std::find(rows.begin(), rows.end(), "Всего запрограммировано плат: 1 из 2");
  ASSERT_NE(totals, rows.end()) << tmux_->capture();
  // The last row of the table, socket 2, is directly above the totals.
  EXPECT_THAT(*(totals - 1), ::testing::EndsWith("БРАК"));
  EXPECT_THAT(tmux_->capture(), Not(HasSubstr("Старт:")));
}

}  // namespace
}  // namespace varnix::e2e
