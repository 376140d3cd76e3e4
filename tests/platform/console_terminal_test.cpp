// The screen rendered on a terminal (a pseudo-terminal here): UTF-8 glyphs
// and relative cursor moves, starting where the terminal's cursor stands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console/console.h"

namespace varnix::platform {
namespace {

class ConsoleOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = 12;
    size.ws_col = 50;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    // No echo or line editing, so a prepared answer to the position query
    // waits whole on the terminal's input; no output processing, so what
    // the master reads is exactly what was written.
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave_, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &mode), 0);
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }

  void answer_position(int row, int column) {
    std::string answer = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
    ASSERT_EQ(::write(master_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  }

  // What the terminal was sent, waiting briefly for the pty to pass it on.
  std::string sent(std::size_t at_least, int wait_ms = 2000) {
    std::string out;
    while (out.size() < at_least) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) break;
      char buffer[256];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(ConsoleOnTerminal, StartsAtTheTerminalsCursorWithItsSize) {
  answer_position(4, 7);
  Console console({0, 0, true, slave_});
  EXPECT_EQ(console.columns(), 50);
  EXPECT_EQ(console.rows(), 12);
  EXPECT_EQ(console.column(), 7);
  EXPECT_EQ(console.row(), 4);
  EXPECT_EQ(sent(4), "\x1b[6n");
}

TEST_F(ConsoleOnTerminal, WithoutAnAnswerStartsOnTheLastRow) {
  Console console({0, 0, true, slave_});
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(console.row(), 12);
}

TEST_F(ConsoleOnTerminal, CursorPositioningBecomesRelativeMoves) {
  answer_position(4, 7);
  Console console({0, 0, true, slave_});
  sent(4);
  struct Step {
    const char* name;
    void (*act)(Console&);
    const char* expected;
  } steps[] = {
      {"text as UTF-8", [](Console& c) { c.put_text("ab─"); }, "ab─"},
      {"back in the row", [](Console& c) { c.go_to(1, 4); }, "\x1b[9D"},
      {"up and right", [](Console& c) { c.go_to(3, 2); }, "\x1b[2A\x1b[2C"},
      {"glyphs of put_char", [](Console& c) { c.put_char(0xFE), c.put_char(0x04); }, "■♦"},
      {"line feed", [](Console& c) { c.put_text("\n"); }, "\r\n"},
      {"down and a bell", [](Console& c) { c.go_to(1, 12), c.bell(); }, "\x1b[9B\a"},
      {"line feed on the last row scrolls both", [](Console& c) { c.put_line("x"); }, "x\r\n"},
  };
  for (const auto& step : steps) {
    step.act(console);
    EXPECT_EQ(sent(std::string_view(step.expected).size()), step.expected) << step.name;
  }
  EXPECT_EQ(console.row_text(11), "x");
  EXPECT_EQ(console.row_text(1), "  ■♦");  // was row 2 before the scroll
  EXPECT_EQ(console.row(), 12);
}

TEST_F(ConsoleOnTerminal, WritingTheLastColumnKeepsTerminalAndScreenInStep) {
  answer_position(12, 48);
  Console console({0, 0, true, slave_});
  sent(4);
  console.put_text("abcd");
  EXPECT_EQ(sent(6), "abc\r\nd");
  EXPECT_EQ(console.row_text(11), std::string(47, ' ') + "abc");
  EXPECT_EQ(console.row_text(12), "d");
}

// After Ctrl-Z and fg the shell has written its lines and left the cursor at
// the start of a fresh one: the cursor's row is drawn there again, and what
// follows goes on beside it; the rows above are not drawn again.
TEST_F(ConsoleOnTerminal, AfterTheProcessRanOnTheCursorsRowIsDrawnAgainOnTheNewLine) {
  answer_position(4, 1);
  Console console({0, 0, true, slave_});
  sent(4);
  console.put_text("top\nbar [");
  console.put_char(0xFE);
  EXPECT_EQ(sent(13), "top\r\nbar [■");
  console.host_output_resumed();
  EXPECT_EQ(sent(8), "bar [■");
  console.put_char(0xFE);
  EXPECT_EQ(sent(3), "■");
  EXPECT_EQ(console.row_text(5), "bar [■■");
}

// A run that ends inside a line (a read-back's "Запись файла flash.dmp ... ")
// ends it, so that the shell's prompt does not land on it; the terminal says
// where its cursor is, since a line on stderr may have ended it already.
TEST_F(ConsoleOnTerminal, EndingInsideALineEndsItUnlessTheTerminalsCursorBeginsOne) {
  struct Case {
    const char* name;
    const char* printed;
    const char* on_the_terminal;
    int answered_column;  // 0: no question is asked
    const char* sent_at_the_end;
  } cases[] = {
      {"inside a line", "x ... ", "x ... ", 7, "\x1b[6n\r\n"},
      {"a line on stderr ended it", "x ... ", "x ... ", 1, "\x1b[6n"},
      {"at the start of a line", "x\n", "x\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    answer_position(4, 1);
    {
      Console console({0, 0, true, slave_});
      sent(4);
      console.put_text(c.printed);
      EXPECT_EQ(sent(std::string_view(c.on_the_terminal).size()), c.on_the_terminal);
      if (c.answered_column != 0) answer_position(4, c.answered_column);
    }
    // Whatever more came, in a moment's wait.
    EXPECT_EQ(sent(64, 200), c.sent_at_the_end) << c.name;
  }
}

TEST(ConsoleOnAPipe, EndingInsideALineKeepsTheTextAsPrinted) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  { Console({0, 0, true, fds[1]}).put_text("Запись файла flash.dmp ... "); }
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(out, "Запись файла flash.dmp ... ");
}

}  // namespace
}  // namespace varnix::platform
