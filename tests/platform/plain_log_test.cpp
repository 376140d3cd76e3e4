// The plain log of the screen, for a pipe or a file: rows written straight
// through as printed, rows come back to whole when the cursor leaves them
// with something new, rows wiped blank not at all.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "platform/console/console.h"
#include "platform/console/plain_log.h"
#include "tests/support/test_host.h"

namespace varnix::platform {
namespace {

// The log of what `draw` does on a screen of 20x4, with the screen's own
// teletype rules.
std::string log_of(const std::function<void(Console&)>& draw) {
  int ends[2];
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return a string.
  EXPECT_TRUE(varnix::testing::make_pipe(ends));
  {
    // The console lives only in this block, so anything it writes on destruction is in the pipe
    // before the read. Nobody reads while drawing goes on, so a case's log has to fit in the
    // pipe's buffer.
    Console console({20, 4, true, ends[1]});
    draw(console);
  }
  // With this end still open, read_to_end would wait for an end of file that never comes.
  varnix::testing::close_descriptor(ends[1]);
  std::string all = varnix::testing::read_to_end(ends[0]);
  varnix::testing::close_descriptor(ends[0]);
  return all;
}

struct Case {
  // Also the source of the test's name, so two cases must still differ once punctuation and blanks
  // have become underscores.
  const char* what;
  std::function<void(Console&)> draw;
  std::string log;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PlainLogCases : public ::testing::TestWithParam<Case> {};

TEST_P(PlainLogCases, LogReadsAsTheRunWent) { EXPECT_EQ(log_of(GetParam().draw), GetParam().log); }

INSTANTIATE_TEST_SUITE_P(
    Rows, PlainLogCases,
    ::testing::Values(Case{"tabs stay tab characters, trailing blanks stay",
                           [](Console& c) { c.put_text("\t\tx \n\ty\tz\n"); }, "\t\tx \n\ty\tz\n"},
                      Case{"empty lines are printed lines",
                           [](Console& c) { c.put_text("\n\na\n"); }, "\n\na\n"},
                      Case{"a text without its newline at the end",
                           [](Console& c) { c.put_text("done ... "); }, "done ... "},
                      Case{"a message wiped blank writes nothing",
                           [](Console& c) {
                             c.put_text("\n[----]\n");
                             c.go_to(3, 1);
                             c.put_line("erase 2");
                             c.go_to(3, 1);
                             // Seven blanks cover the seven characters of "erase 2". The row
                             // already went out with its text; now that it is blank, it adds
                             // nothing.
                             c.put_line("       ");
                             c.go_to(1, 3);
                             c.put_text("end\n");
                           },
                           "\n[----]\n  erase 2\nend\n"},
                      Case{"a row come back to goes out whole, each time with something new",
                           [](Console& c) {
                             c.put_text("bar [----]\n");
                             for (int mark = 0; mark < 4; ++mark) {
                               // Columns and rows count from 1: "bar [" fills columns 1 to 5, so
                               // the four dashes are columns 6 to 9.
                               c.go_to(6 + mark, 1);
                               c.put_char(0xFE);
                               // The row is left only after the second and fourth marks, so the
                               // log shows two and four blocks but never one or three.
                               if (mark == 1 || mark == 3) {
                                 c.go_to(1, 2);  // away, as for a message below the bar
                                 c.go_to(6 + mark + 1, 1);
                               }
                             }
                             // The fourth mark's row was already written by the trip away above,
                             // so leaving once more adds no line.
                             c.go_to(1, 2);
                             c.put_text("ok\n");
                           },
                           "bar [----]\nbar [■■--]\nbar [■■■■]\nok\n"},
                      Case{"leaving a row with nothing new writes it once",
                           [](Console& c) {
                             c.put_text("a [--]\n");
                             c.go_to(4, 1);
                             // The cursor came back but changed no cell, so neither this departure
                             // nor the next repeats the row.
                             c.go_to(1, 2);
                             c.go_to(4, 1);
                             c.go_to(1, 2);
                             c.put_text("b\n");
                           },
                           "a [--]\nb\n"},
                      Case{"a jump to a fresh row writes it at its column",
                           [](Console& c) {
                             c.put_text("x\n");
                             // Row 2 is jumped over and gets no empty line in the log; column 4
                             // puts three blanks before the y.
                             c.go_to(4, 3);
                             c.put_text("y");
                             c.go_to(1, 4);
                           },
                           "x\n   y\n"},
                      Case{"a wrapped line stays one line",
                           [](Console& c) { c.put_text("0123456789abcdefghijKL\n"); },
                           "0123456789abcdefghijKL\n"},
                      Case{"rows come back to after a scroll",
                           [](Console& c) {
                             c.put_text("1\n2\n3\nbar [--]\n");  // the bar scrolled up to row 3
                             // The row was written while it was the bottom one. The log has to
                             // follow it up to row 3 to put out the whole bar with its new mark.
                             c.go_to(6, 3);
                             c.put_char(0xFE);
                             c.go_to(1, 4);
                             c.put_text("done");
                           },
                           "1\n2\n3\nbar [--]\nbar [■-]\ndone"},
                      Case{"a row shown before a wait is not written again",
                           [](Console& c) {
                             c.put_text("bar [■-] error ");
                             // Showing the row ends it with a newline in the log, so leaving it
                             // unchanged afterwards writes nothing more.
                             c.show_before_wait();
                             c.go_to(1, 2);
                             c.put_text("ERROR\n");
                           },
                           "bar [■-] error \nERROR\n"},
                      Case{"a row shown before a wait goes out again when it grows",
                           [](Console& c) {
                             c.put_text("ask ");
                             c.show_before_wait();
                             // The y comes after the row was shown and ended, so the log repeats
                             // the row whole instead of adding a lone y.
                             c.put_text("y\n");
                           },
                           "ask \nask y\n"},
                      Case{"a wait on a fresh row leaves it written straight through",
                           [](Console& c) {
                             c.put_text("box\n");
                             // Nothing stands on this row yet, so nothing is written. The tab
                             // surviving as a tab in the log shows that the row is still written
                             // straight through.
                             c.show_before_wait();
                             c.put_text("\tx\n");
                           },
                           "box\n\tx\n"}),
    [](const ::testing::TestParamInfo<Case>& param) {
      // Test names may hold only letters, digits and underscores. The cast matters because isalnum
      // is undefined for negative char values.
      std::string name;
      for (const char* p = param.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A wait for the reader: what the row holds is in the pipe before the wait,
// not only once the row is left.
TEST(PlainLog, TheRowIsOutBeforeAWait) {
  int ends[2];
  ASSERT_TRUE(varnix::testing::make_pipe(ends));
  {
    Console console({40, 4, true, ends[1]});
    console.put_text("Block error: 2,1 ");
    console.show_before_wait();
    // Read while the console is still alive, so the text can only have come from the call before
    // the wait, not from the console's destruction.
    EXPECT_EQ(varnix::testing::read_once(ends[0]), "Block error: 2,1 \n");
  }
  varnix::testing::close_descriptor(ends[1]);
  // The row was shown in full, so ending the console must not write it a second time.
  EXPECT_EQ(varnix::testing::read_to_end(ends[0]), "");
  varnix::testing::close_descriptor(ends[0]);
}

// The log alone, with no console: the events as the screen reports them.
TEST(PlainLog, TabThatIsNotWhereTheTextStandsIsBlanks) {
  std::string out;
  PlainLog log({20, 4}, {0, 0}, [&](std::string_view text) { out += text; });
  log.cell({0, 0}, 'a');
  // Cells count from 0 here. The text ends at column 1 but the tab starts at 4, so a tab character
  // would misstate the row; columns 1 to 7 become seven blanks and b lands in column 8.
  log.tab({4, 0}, 8);  // after a cursor move: the row is no longer straight through
  log.cell({8, 0}, 'b');
  log.new_line(0, false, false);
  log.finish();
  EXPECT_EQ(out, "a       b\n");
}

}  // namespace
}  // namespace varnix::platform
