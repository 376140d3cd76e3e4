// The console in a real terminal: varnix runs inside tmux on the real clock,
// and the panes it leaves (during and after the write) are read back.

#include <unistd.h>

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

  std::optional<TmuxServer> tmux_;
};

TEST_F(Terminal, ResetBoxBarSectorTextAndSummaryStandWhereTheyShould) {
  ASSERT_TRUE(
      start_session(shell_quote(VARNIX_BINARY) + " FIRM.HEX -q --com2=sim --sim-flash=board.bin"));
  const auto limit = std::chrono::steady_clock::now() + 60s;
  const std::regex growing_bar("^Запись \\.\\.\\. \\[(■)+♦-+\\]$");
  const std::string sector_row = std::string(12, ' ') + "Стирание сектора 2 ...";
  bool answered = false, saw_head = false, saw_sector = false;
  while (!exists("rc") && std::chrono::steady_clock::now() < limit) {
    std::string error;
    const std::optional<std::string> pane = capture(error);
    ASSERT_TRUE(pane.has_value()) << error;
    const std::vector<std::string> rows = split_rows(*pane);
    for (std::size_t i = 0; i < rows.size(); ++i) {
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
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    if (rows[i] == "*       Please RESET controller and press ANYKEY...       *") box = i;
    if (rows[i].starts_with("Запись ... [")) bar = i;
  }
  ASSERT_NE(box, 0u) << capture();
  EXPECT_EQ(rows[box - 1], stars);
  EXPECT_EQ(rows[box + 1], stars);
  ASSERT_NE(bar, 0u) << capture();
  EXPECT_TRUE(std::regex_match(rows[bar], std::regex("^Запись \\.\\.\\. \\[(■)+(-*\\])?$")))
      << rows[bar];
  EXPECT_EQ(rows[bar - 1], "") << "the sector text was not wiped";
  EXPECT_TRUE(rows[bar + 1].starts_with("Записано: 2529 байт; время записи: ")) << rows[bar + 1];
}

}  // namespace
}  // namespace varnix::e2e
