// The text screen's teletype rules and its plain rendering to a pipe.

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "tests/support/test_host.h"

namespace varnix::platform {
namespace {

// Drives a Console with text, single codes and cursor moves, then checks the grid of cells, the
// record of printed lines and the bytes a pipe receives. Columns and rows count from 1, and text
// goes through the teletype rules while put_char stores a code as it is. The pipe tests end the
// console's scope before they close the write end and read, so the last unfinished row is expected
// in the output too.
struct Position {
  int column;
  int row;
  bool operator==(const Position&) const = default;
};

Position cursor_of(const Console& console) { return {console.column(), console.row()}; }

// The wrap does not wait for the next character: the tenth one already moves the cursor to column
// 1 of the next row, so "0123456789" ends at {1, 2}. The same rule at the bottom right scrolls the
// screen at once.
TEST(ConsoleScreen, TeletypeRules) {
  struct Case {
    const char* name;
    const char* text;
    // Rows from the top without their trailing blanks; a row left out of the list must be empty.
    std::vector<std::string> rows;
    // Column first, then row: {3, 2} is column 3 of row 2.
    Position cursor;
  } cases[] = {
      {"line feed is CR LF", "ab\ncd", {"ab", "cd"}, {3, 2}},
      {"carriage return", "abc\rX", {"Xbc"}, {2, 1}},
      {"tab to the next multiple of 8", "ab\tc", {"ab      c"}, {10, 1}},
      {"backspace stops at column 1", "ab\b\b\bX", {"Xb"}, {2, 1}},
      {"bell prints nothing", "a\ab", {"ab"}, {3, 1}},
      {"last column wraps", "0123456789AB", {"0123456789", "AB"}, {3, 2}},
      {"exactly full row", "0123456789", {"0123456789"}, {1, 2}},
      {"tab at the row's end wraps", "012345678\tX", {"012345678", "X"}, {2, 2}},
      {"line feed on the last row scrolls", "r1\nr2\nr3\nr4", {"r2", "r3", "r4"}, {3, 3}},
      {"wrap at the bottom right scrolls", "\n\n0123456789Z", {"", "0123456789", "Z"}, {2, 3}},
      {"control codes other than these are glyphs", "\x04\x1b", {"♦←"}, {3, 1}},
  };
  for (const auto& c : cases) {
    Console console({10, 3, false});
    console.put_text(c.text);
    for (int row = 1; row <= 3; ++row) {
      std::string expected =
          row <= static_cast<int>(c.rows.size()) ? c.rows[static_cast<std::size_t>(row - 1)] : "";
      EXPECT_EQ(console.row_text(row), expected) << c.name << ", row " << row;
    }
    EXPECT_EQ(cursor_of(console), c.cursor) << c.name;
  }
}

TEST(ConsoleScreen, StartsBlankWithTheCursorHome) {
  Console console({80, 25, false});
  EXPECT_EQ(cursor_of(console), (Position{1, 1}));
  // A blank cell holds the space code, not zero; column 80 of row 25 is the last cell, as counting
  // starts at 1.
  EXPECT_EQ(console.char_at(80, 25), 0x20);
  EXPECT_EQ(console.text(), "");
}

TEST(ConsoleScreen, GoToIsClampedAndAnsweredByTheCursorQueries) {
  Console console({10, 3, false});
  console.go_to(4, 2);
  console.put_text("ab");
  EXPECT_EQ(cursor_of(console), (Position{6, 2}));
  EXPECT_EQ(console.row_text(2), "   ab");
  // Each coordinate is brought into range on its own, without an error: (0, -5) gives (1, 1), and
  // (99, 99) gives the last cell, (10, 3).
  console.go_to(0, -5);
  EXPECT_EQ(cursor_of(console), (Position{1, 1}));
  console.go_to(99, 99);
  EXPECT_EQ(cursor_of(console), (Position{10, 3}));
}

// What was printed, as lines, whatever the screen shows now: a record of the
// run reads its error lines from it after they scrolled away.
TEST(ConsoleScreen, PrintedLinesAreKeptAfterTheyScrollOrAreWrittenOver) {
  Console console({10, 3, false});
  // These 12 characters wrap on the 10-column screen and the next call finishes the line, yet the
  // record keeps one line: neither a wrap nor the end of a call breaks it.
  console.put_text("Запись ... [");
  console.put_text("---]\n");
  console.put_char(0xFE);  // a bar's mark is no text
  console.go_to(1, 1);
  console.put_text("Block error: 254,1 ");
  // Moving the cursor away ends the unfinished line in the record, so "Block error" and "ERROR!"
  // stay apart without a line feed between them.
  console.go_to(1, 2);
  console.put_line("ERROR! Addr:8000");
  // The empty line stays in the record as "", and "last" counts though no line feed ended it.
  console.put_text("r4\nr5\nr6\n\nlast");
  EXPECT_EQ(console.printed_lines(),
            (std::vector<std::string>{"Запись ... [---]", "Block error: 254,1 ", "ERROR! Addr:8000",
                                      "r4", "r5", "r6", "", "last"}));
  EXPECT_EQ(console.text().find("Block error"), std::string::npos);  // scrolled off the screen
}

TEST(ConsoleScreen, PutCharStoresTheCodeAndMovesOn) {
  Console console({10, 3, false});
  // put_text would obey 0x0A and 0x07 as line feed and bell; put_char gives each a cell and moves
  // on by one column.
  for (std::uint8_t code : std::initializer_list<std::uint8_t>{0xFE, 0x04, '?', 0x0A, 0x07})
    console.put_char(code);
  EXPECT_EQ(console.char_at(1, 1), 0xFE);
  EXPECT_EQ(console.char_at(2, 1), 0x04);
  EXPECT_EQ(console.char_at(3, 1), '?');
  EXPECT_EQ(console.char_at(4, 1), 0x0A);
  EXPECT_EQ(console.row_text(1), "■♦?◙•");
  EXPECT_EQ(cursor_of(console), (Position{6, 1}));
  console.go_to(10, 1);
  console.put_char(0xFE);
  EXPECT_EQ(cursor_of(console), (Position{1, 2}));
}

TEST(ConsoleScreen, PrintShowsRussianTextInCodePage866) {
  Console console({80, 25, false});
  // One character takes one cell whatever its length in UTF-8, so char_at answers with single
  // CP866 codes.
  console.print("Файл %s не найден!\n", {"A.HEX"});
  console.put_line("─────");
  EXPECT_EQ(console.char_at(1, 1), 0x94);  // Ф
  EXPECT_EQ(console.char_at(1, 2), 0xC4);
  EXPECT_EQ(console.text(), "Файл A.HEX не найден!\n─────");
  EXPECT_EQ(cursor_of(console), (Position{1, 3}));
}

// A bar as the write operation draws it: head text, dashes, then marks put
// by cursor moves back into the bar's row.
void draw_bar(Console& console, int marks) {
  console.print("\nЗапись ... [", {});
  // The column just after the bracket, where the first dash will stand; taken from the cursor, so
  // the length of the head text does not matter.
  int first = console.column();
  console.print("----", {});
  console.print("]\n", {});
  // The line feed left the cursor one row below the bar. This also holds on the last row, where
  // the scroll moves the bar up and the cursor stays.
  int row = console.row() - 1;
  for (int i = 0; i < marks; ++i) {
    console.go_to(first + i, row);
    console.put_char(0xFE);
    // The diamond stands in the cell after the mark until the next mark is written over it.
    console.put_char(0x04);
  }
  // With 4 marks the last diamond stands at first + 4, on the closing bracket. This mark covers
  // it, so the row ends in five squares and has no bracket.
  console.go_to(first + marks, row);
  console.put_char(0xFE);
  console.go_to(1, row + 1);
  console.print("Записано: %u байт\n", {4});
}

std::string read_all(int fd) { return varnix::testing::read_to_end(fd); }

TEST(ConsolePlainOutput, IsEachRowAsItStoodWithoutEscapes) {
  int ends[2];
  ASSERT_TRUE(varnix::testing::make_pipe(ends));
  {
    Console console({0, 0, true, ends[1]});
    // With zeros for the size and a pipe for the output, the screen is 80 by 25.
    EXPECT_EQ(console.columns(), 80);
    EXPECT_EQ(console.rows(), 25);
    draw_bar(console, 4);
    // The backspace lets c replace b, and the tab goes from column 3 to column 9, which makes
    // "ac", six blanks and "end".
    console.put_text("ab\bc\a\tend");
    // The jump from row 4 to row 10 gives one newline in the pipe, not one for each row passed.
    console.go_to(1, 10);
    console.put_text("far");
    console.bell();
    EXPECT_EQ(console.row_text(2), "Запись ... [■■■■■");
  }
  // A reader of a pipe meets its end only when the write end is closed, so this must come before
  // read_all.
  varnix::testing::close_descriptor(ends[1]);
  std::string out = read_all(ends[0]);
  varnix::testing::close_descriptor(ends[0]);
  // The bar as printed, then whole again when the cursor left it with its
  // marks (the diamond covered); a row come back to by a backspace goes out
  // as it stood, its tab as blanks.
  EXPECT_EQ(out, "\nЗапись ... [----]\nЗапись ... [■■■■■\nЗаписано: 4 байт\nac      end\nfar");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\a'), std::string::npos);
}

TEST(ConsolePlainOutput, AWrappedLineStaysOneLine) {
  int ends[2];
  ASSERT_TRUE(varnix::testing::make_pipe(ends));
  {
    Console console({10, 3, true, ends[1]});
    // On the screen "abc" stands in row 2, but the pipe gets a newline only for the line feed in
    // the text.
    console.put_text("0123456789abc\nnext");
  }
  varnix::testing::close_descriptor(ends[1]);
  EXPECT_EQ(read_all(ends[0]), "0123456789abc\nnext");
  varnix::testing::close_descriptor(ends[0]);
}

}  // namespace
}  // namespace varnix::platform
