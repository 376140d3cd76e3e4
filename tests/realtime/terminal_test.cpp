// The console in a real terminal: varnix runs inside tmux on the real clock,
// and the panes it leaves (during and after the write) are read back.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <thread>

#include "tests/realtime/tmux_support.h"
#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

class Terminal : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (!TmuxServer::installed()) GTEST_SKIP() << "tmux is not installed";
    tmux_.emplace(path("tmux.sock"));
  }
  void TearDown() override {
    tmux_.reset();
    E2eTest::TearDown();
  }

  // A session running `command`; when tmux cannot start one, the one line
  // that says why.
  ::testing::AssertionResult start_session(const std::string& command) const {
    if (const auto failed = tmux_->start(path(""), command, 80, 25))
      return ::testing::AssertionFailure() << *failed;
    return ::testing::AssertionSuccess();
  }
  // The pane; none once tmux does not answer (why is in `error`).
  std::optional<std::string> capture(std::string& error) const { return tmux_->capture(error); }
  std::string capture() const { return tmux_->capture(); }
  void send_enter() const { tmux_->send_keys("Enter"); }
  // Typed as a barcode scanner types: the text, then Enter.
  void send_line(const std::string& text) const {
    tmux_->send_keys("-l " + shell_quote(text));
    send_enter();
  }
  // The pane once it shows `text` (within a minute); the last pane otherwise.
  std::string wait_for(const std::string& text) const {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    std::string pane;
    while (std::chrono::steady_clock::now() < limit) {
      pane = capture();
      if (pane.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    return pane;
  }

  std::optional<TmuxServer> tmux_;
};

TEST_F(Terminal, ResetBoxBarSectorTextAndSummaryStandWhereTheyShould) {
  ASSERT_TRUE(
      start_session(shell_quote(VARNIX_BINARY) + " FIRM.HEX -q --com2=sim --sim-flash=board.bin"));
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // Matches an unfinished bar, with a square, the diamond and a dash at least. The square is
  // several bytes in UTF-8, so it needs the group: a bare + would repeat its last byte alone.
  const std::regex growing_bar("^Запись \\.\\.\\. \\[(■)+♦-+\\]$");
  // "Запись ... [" is 12 characters wide, so 12 spaces put the text over the bar's first cell.
  const std::string sector_row = std::string(12, ' ') + "Стирание сектора 2 ...";
  bool answered = false, saw_head = false, saw_sector = false;
  while (!exists("rc") && std::chrono::steady_clock::now() < limit) {
    std::string error;
    const std::optional<std::string> pane = capture(error);
    ASSERT_TRUE(pane.has_value()) << error;
    const std::vector<std::string> rows = split_rows(*pane);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The prompt can stay on the screen for many captures; the flag makes Enter go out once.
      if (!answered && rows[i].find("Please RESET") != std::string::npos) {
        send_enter();
        answered = true;
      }
      if (std::regex_match(rows[i], growing_bar)) saw_head = true;
      // The sector text stands just above the bar, from its first dash on.
      if (rows[i] == sector_row && i + 1 < rows.size() && rows[i + 1].starts_with("Запись ... [")) {
        saw_sector = true;
      }
    }
  }
  ASSERT_TRUE(exists("rc")) << capture();
  EXPECT_EQ(read("rc"), (Bytes{'0', '\n'})) << capture();
  EXPECT_TRUE(saw_head) << "no bar with squares and a diamond head was seen";
  EXPECT_TRUE(saw_sector) << "no sector text above the bar was seen";

  const std::vector<std::string> rows = split_rows(capture());
  const std::string stars(59, '*');
  std::size_t box = 0, bar = 0;
  // The first and last rows are left out so that box and bar have a row on both sides. That also
  // frees index 0 to mean "not found".
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    if (rows[i] == "*       Please RESET controller and press ANYKEY...       *") box = i;
    if (rows[i].starts_with("Запись ... [")) bar = i;
  }
  ASSERT_NE(box, 0u) << capture();
  EXPECT_EQ(rows[box - 1], stars);
  EXPECT_EQ(rows[box + 1], stars);
  ASSERT_NE(bar, 0u) << capture();
  // The diamond must be gone by now; dashes and the closing bracket may be there or not.
  EXPECT_TRUE(std::regex_match(rows[bar], std::regex("^Запись \\.\\.\\. \\[(■)+(-*\\])?$")))
      << rows[bar];
  EXPECT_EQ(rows[bar - 1], "") << "the sector text was not wiped";
  EXPECT_TRUE(rows[bar + 1].starts_with("Записано: 2529 байт; время записи: ")) << rows[bar + 1];
}

// The gang asks for each socket's unit in turn and shows what is typed; a
// unit programmed in the round before is refused for its socket.
TEST_F(Terminal, TheGangScansEachSocketsUnitAndRefusesARepeat) {
  ASSERT_TRUE(start_session(shell_quote(VARNIX_GANG_BINARY) +
                            " --port=A1=sim:b1.bin --port=A2=sim:b2.bin --scan-units --repeat"
                            " --report=+runs.jsonl --clock=virtual FIRM.HEX -q"));
  const auto scan = [&](const std::string& label, const std::string& unit) {
    ASSERT_THAT(wait_for("Сканируйте плату " + label), ::testing::HasSubstr(label)) << capture();
    tmux_->send_keys("-l " + shell_quote(unit));
    EXPECT_THAT(wait_for("Сканируйте плату " + label + ": " + unit),
                ::testing::HasSubstr(label + ": " + unit));
    send_enter();
  };
  scan("A1", "U-1");
  scan("A2", "U-2");
  wait_for("Сбросьте все платы");
  send_enter();
  wait_for("Следующие платы");
  send_enter();
  scan("A1", "U-1");
  scan("A2", "U-3");
  const std::string refused = wait_for("плата U-1 уже запрограммирована");
  EXPECT_THAT(refused, ::testing::HasSubstr("плата U-1 уже запрограммирована"));
  wait_for("Следующие платы");
  send_line("q");
  wait_for("Всего");
  for (int i = 0; i < 500 && !exists("rc"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(exists("rc")) << capture();
  EXPECT_EQ(read("rc"), (Bytes{'1', '\n'})) << capture();
  const Bytes records = read("runs.jsonl");
  const std::string text(records.begin(), records.end());
  for (const char* unit : {"\"unit\":\"U-1\"", "\"unit\":\"U-2\"", "\"unit\":\"U-3\""})
    EXPECT_THAT(text, ::testing::HasSubstr(unit));
  // Three boards programmed, and the refused one's record.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

}  // namespace
}  // namespace varnix::e2e
