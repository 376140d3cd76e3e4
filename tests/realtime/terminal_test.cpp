// The console in a real terminal: varnix runs inside tmux on the real clock,
// and the panes it leaves (during and after the write) are read back.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <thread>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandResult {
  bool succeeded = false;
  std::string output;  // stdout and stderr
};

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.succeeded = pclose(pipe) == 0;
  return result;
}

std::string first_line(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no message" : line;
}

std::vector<std::string> split_rows(const std::string& pane) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < pane.size()) {
    const std::size_t end = pane.find('\n', start);
    rows.push_back(pane.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

class Terminal : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "tmux is not installed";
    tmux_ = "LC_ALL=C.UTF-8 tmux -u -S " + shell_quote(path("tmux.sock").string()) + " ";
  }
  void TearDown() override {
    if (!tmux_.empty()) std::system((tmux_ + "kill-server >/dev/null 2>&1").c_str());
    E2eTest::TearDown();
  }

  // A session running `command`; when tmux cannot start one, the one line
  // that says why.
  ::testing::AssertionResult start_session(const std::string& command) const {
    const std::string script =
        "cd " + shell_quote(path("").string()) + " && " + command + "; echo $? > rc; sleep 600";
    const CommandResult started =
        run_command(tmux_ + "new-session -d -x 80 -y 25 -s varnix " + shell_quote(script));
    if (started.succeeded) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "tmux could not start a session: " << first_line(started.output);
  }
  // The pane; none once tmux does not answer (why is in `error`).
  std::optional<std::string> capture(std::string& error) const {
    const CommandResult pane = run_command(tmux_ + "capture-pane -p -t varnix");
    if (pane.succeeded) return pane.output;
    error = "tmux stopped answering: " + first_line(pane.output);
    return std::nullopt;
  }
  std::string capture() const {
    std::string error;
    return capture(error).value_or(error);
  }
  void send_enter() const { run_command(tmux_ + "send-keys -t varnix Enter"); }
  // Typed as a barcode scanner types: the text, then Enter.
  void send_line(const std::string& text) const {
    run_command(tmux_ + "send-keys -t varnix -l " + shell_quote(text));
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

  std::string tmux_;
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

// The gang asks for each socket's unit in turn and shows what is typed; a
// unit programmed in the round before is refused for its socket.
TEST_F(Terminal, TheGangScansEachSocketsUnitAndRefusesARepeat) {
  ASSERT_TRUE(start_session(shell_quote(VARNIX_GANG_BINARY) +
                            " --port=A1=sim:b1.bin --port=A2=sim:b2.bin --scan-units --repeat"
                            " --report=+runs.jsonl --clock=virtual FIRM.HEX -q"));
  const auto scan = [&](const std::string& label, const std::string& unit) {
    ASSERT_THAT(wait_for("Сканируйте плату " + label), ::testing::HasSubstr(label)) << capture();
    run_command(tmux_ + "send-keys -t varnix -l " + shell_quote(unit));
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
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
}  // namespace varnix::e2e
