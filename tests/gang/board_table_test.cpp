// The table's rows, its summary, and what goes out into a pipe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "programs/varnix-gang/board_table.h"

namespace gang {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

BoardRow row(int index, const char* device, const char* phase, std::int64_t done,
             std::int64_t total, BoardResult result = BoardResult::Running,
             const char* message = "") {
  BoardRow r;
  r.port.device = device;
  r.index = index;
  r.phase = phase;
  r.done = done;
  r.total = total;
  r.result = result;
  r.message = message;
  return r;
}

TEST(BoardTableRow, ShowsPortPhaseBarPerCentBytesAndResult) {
  BoardRow r = row(2, "/dev/ttyUSB1", "write", 8192, 16384);
  r.port.serial = "A10K3";
  r.elapsed = 3.14;
  const std::string text = row_text(r, 0, 20);
  EXPECT_THAT(text, StartsWith("2  /dev/ttyUSB1 (A10K3)"));
  EXPECT_THAT(text, HasSubstr(" write "));
  EXPECT_THAT(text, HasSubstr("[########........]  50%   8192/16384"));
  EXPECT_THAT(text, HasSubstr("3.1 s"));
  const BoardRow failed = row(3, "/dev/ttyUSB2", "done", 0, 0, BoardResult::Failed,
                              "Поиск bootstrap loader ... неудачно");
  EXPECT_THAT(row_text(failed, 0, 12), EndsWith("FAILED: Поиск bootstrap loader ... неудачно"));
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed), 0, 12),
              HasSubstr("[################] 100%"));
}

TEST(BoardTableRow, IsCutToTheScreenAtACharactersStart) {
  const BoardRow failed = row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Failed,
                              "ОШИБКА проверки! Addr:8000 записано C3 считано C7");
  const std::string whole = row_text(failed, 0, 12);
  for (int width : {30, 50, 51, 52, 53}) {
    const std::string text = row_text(failed, width, 12);
    EXPECT_TRUE(whole.starts_with(text));
    // A cut in the middle of a Cyrillic letter leaves a lone lead byte.
    EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0xC0) << width;
  }
}

TEST(BoardTableSummary, CountsTheBoardsAndNamesEachFailedOne) {
  const std::vector<BoardRow> rows{
      row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed),
      row(2, "/dev/ttyUSB1", "done", 0, 0, BoardResult::Failed, "Неудачная запись!"),
      row(3, "/dev/ttyUSB2", "write", 0, 0, BoardResult::Unfinished, "stopped by SIGTERM")};
  EXPECT_EQ(summary_text(rows),
            "1 of 3 boards programmed\n"
            "  board 2 on /dev/ttyUSB1: Неудачная запись!\n"
            "  board 3 on /dev/ttyUSB2: unfinished, stopped by SIGTERM\n");
  EXPECT_EQ(totals_text({3, 12, 11}), "all rounds: 11 of 12 boards programmed in 3 rounds\n");
}

TEST(BoardTableInAPipe, WritesABoardsLineOnlyWhenItsPhaseOrResultChanges) {
  std::ostringstream out;
  BoardTable table(out, false, 0);
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "write", 10, 100),
                             row(2, "/dev/ttyUSB1", "wait", 0, 0, BoardResult::Waiting)};
  table.show(rows, "");
  rows[0].done = 50;  // a mark: no new line
  table.show(rows, "");
  rows[0].phase = "verify";
  rows[1].phase = "reset";
  table.show(rows, "");
  std::istringstream lines(out.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << out.str();
  EXPECT_THAT(got[0], HasSubstr(" write "));
  EXPECT_THAT(got[1], HasSubstr(" verify "));
  EXPECT_THAT(got[2], StartsWith("2 "));
  EXPECT_THAT(out.str(), Not(HasSubstr("\x1b[")));
  // At the end every board once more, then the summary.
  table.finish(rows, "the end\n");
  EXPECT_THAT(out.str(),
              EndsWith(" reset   [................]   0%      0/0         0.0 s  \nthe end\n"));
}

TEST(BoardTableOnATerminal, DrawsTheRowsAgainInPlace) {
  std::ostringstream out;
  BoardTable table(out, true, 80);
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "write", 10, 100),
                             row(2, "/dev/ttyUSB1", "write", 20, 100)};
  table.show(rows, "reset every board");
  const std::size_t first = out.str().size();
  EXPECT_THAT(out.str(), Not(HasSubstr("\x1b[3A")));
  rows[0].done = 60;
  table.show(rows, "");
  const std::string again = out.str().substr(first);
  // Up over both rows and the status line, each line cleared as it is drawn.
  EXPECT_THAT(again, StartsWith("\r\x1b[3A\x1b[2K1  /dev/ttyUSB0"));
  EXPECT_THAT(again, HasSubstr(" 60% "));
  for (std::size_t at = 0; (at = again.find('\n', at)) != std::string::npos; ++at) {
    const std::size_t start = again.rfind("\x1b[2K", at);
    ASSERT_NE(start, std::string::npos);
    EXPECT_LE(at - start - 4, 79u);
  }
}

}  // namespace
}  // namespace gang
