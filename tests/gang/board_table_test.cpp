// The table's rows, its summary, and what goes out into a pipe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "programs/varnix-gang/board_table.h"

namespace gang {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks table rows, summaries and redrawing against expected text. Rows are built by hand here,
// then turned into text by row_text() or sent through a BoardTable into a string stream, whose
// content is compared. Fields that are not passed here keep their defaults; tests that need a
// serial number, a FLASH file or an elapsed time set them afterwards.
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
  // Width 0 leaves the line uncut; 20 is the length of the label: 12 for the path, a space, and 7
  // for the serial number in brackets. 8192 of 16384 is half, so 8 of the bar's 16 cells are
  // filled and 50% is shown; 3.14 appears as 3.1.
  const std::string text = row_text(r, 0, 20);
  EXPECT_THAT(text, StartsWith("2  /dev/ttyUSB1 (A10K3)"));
  EXPECT_THAT(text, HasSubstr(" запись "));
  EXPECT_THAT(text, HasSubstr("[########........]  50%   8192/16384"));
  EXPECT_THAT(text, HasSubstr("3.1 s"));
  const BoardRow failed = row(3, "/dev/ttyUSB2", "done", 0, 0, BoardResult::Failed,
                              "Поиск bootstrap loader ... неудачно");
  EXPECT_THAT(row_text(failed, 0, 12), EndsWith("ОШИБКА: Поиск bootstrap loader ... неудачно"));
  // done and total are both 0 here, yet a passed board shows a full bar: the result decides, not
  // the counts.
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed), 0, 12),
              HasSubstr("[################] 100%"));
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed), 0, 12),
              EndsWith(" s  успешно"));
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "write", 0, 0, BoardResult::Unfinished,
                           "прервано сигналом SIGINT, этап: запись"),
                       0, 12),
              EndsWith("не завершено: прервано сигналом SIGINT, этап: запись"));
}

// Columns of a line as a terminal shows them: one per character.
std::size_t columns(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are left out, so Ж1, three bytes
  // long, counts as 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TEST(BoardTableRow, BarsStandInOneColumnWhateverThePhaseAndPortSpell) {
  std::vector<BoardRow> rows;
  for (const char* phase :
       {"wait", "start", "reset", "probe", "upload", "erase", "write", "verify", "done", "link"})
    rows.push_back(row(1, "/dev/ttyUSB0", phase, 1, 2));
  rows.push_back(row(2, "", "verify", 1, 2));
  rows.back().port.sim_flash = "плата-2.bin";
  rows.push_back(row(3, "/dev/ttyUSB2", "write", 1, 2));
  rows.back().port.serial = "Ж1";
  const int labels = label_width(rows);
  EXPECT_EQ(labels, 17);  // "/dev/ttyUSB2 (Ж1)" in characters, not bytes
  // Keeps each distinct number of columns in front of the bar, so a single entry at the end means
  // that the bars of all rows line up.
  std::set<std::size_t> bars;
  for (const BoardRow& r : rows) {
    const std::string text = row_text(r, 0, labels);
    bars.insert(columns(text.substr(0, text.find('['))));
  }
  EXPECT_EQ(bars.size(), 1u);
}

TEST(BoardTablePhase, IsShownInRussianAndAnUnknownOneAsItCame) {
  EXPECT_EQ(phase_name("wait"), "ожидание");
  EXPECT_EQ(phase_name("start"), "старт");
  EXPECT_EQ(phase_name("reset"), "сброс");
  EXPECT_EQ(phase_name("probe"), "поиск");
  EXPECT_EQ(phase_name("upload"), "загрузка");
  EXPECT_EQ(phase_name("erase"), "стирание");
  EXPECT_EQ(phase_name("write"), "запись");
  EXPECT_EQ(phase_name("verify"), "проверка");
  EXPECT_EQ(phase_name("done"), "готово");
  EXPECT_EQ(phase_name("link"), "link");
}

TEST(BoardTableRow, IsCutToTheScreenAtACharactersStart) {
  const BoardRow failed = row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Failed,
                              "ОШИБКА проверки! Addr:8000 записано C3 считано C7");
  const std::string whole = row_text(failed, 0, 12);
  for (int width : {30, 50, 51, 52, 53}) {
    const std::string text = row_text(failed, width, 12);
    // The cut line must be a plain beginning of the whole one, with nothing added to mark the cut.
    EXPECT_TRUE(whole.starts_with(text));
    // A cut in the middle of a Cyrillic letter leaves a lone lead byte.
    EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0xC0) << width;
  }
}

TEST(BoardTableSummary, CountsTheBoardsAndNamesEachFailedOne) {
  const std::vector<BoardRow> rows{
      row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed),
      row(2, "/dev/ttyUSB1", "done", 0, 0, BoardResult::Failed, "Неудачная запись!"),
      row(3, "/dev/ttyUSB2", "write", 0, 0, BoardResult::Unfinished,
          "прервано сигналом SIGTERM, этап: запись")};
  // Just the passed board counts towards the 1 of 3. A failed board's line gives its message
  // alone, while an unfinished one has "не завершено" in front of it.
  EXPECT_EQ(
      summary_text(rows),
      "Запрограммировано плат: 1 из 3\n"
      "  плата 2, порт /dev/ttyUSB1: Неудачная запись!\n"
      "  плата 3, порт /dev/ttyUSB2: не завершено, прервано сигналом SIGTERM, этап: запись\n");
  // The third value is the number of programmed boards, the second that of all boards and the
  // first that of the sets: {3, 12, 11} reads as 11 of 12 in 3 sets.
  EXPECT_EQ(totals_text({3, 12, 11}), "Всего запрограммировано плат: 11 из 12, комплектов: 3\n");
}

TEST(BoardTableInAPipe, WritesABoardsLineOnlyWhenItsPhaseOrResultChanges) {
  std::ostringstream out;
  BoardTable table(out, false, 0);
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "write", 10, 100),
                             row(2, "/dev/ttyUSB1", "wait", 0, 0, BoardResult::Waiting)};
  // Writes one line, not two: the board that is still Waiting is left out until its phase changes.
  // With the two lines of the third call that makes the 3 expected below.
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
  EXPECT_THAT(got[0], HasSubstr(" запись "));
  EXPECT_THAT(got[1], HasSubstr(" проверка "));
  EXPECT_THAT(got[2], StartsWith("2 "));
  // Cursor movements mean nothing in a pipe, so no escape sequence of this kind may appear.
  EXPECT_THAT(out.str(), Not(HasSubstr("\x1b[")));
  // At the end every board once more, then the summary.
  table.finish(rows, "the end\n");
  // The total of this last board is 0, and its share must still come out as 0%.
  EXPECT_THAT(out.str(),
              EndsWith(" сброс    [................]   0%      0/0         0.0 s  \nthe end\n"));
}

TEST(BoardTableOnATerminal, DrawsTheRowsAgainInPlace) {
  std::ostringstream out;
  BoardTable table(out, true, 80);
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "write", 10, 100),
                             row(2, "/dev/ttyUSB1", "write", 20, 100)};
  table.show(rows, "Сбросьте все платы и нажмите любую клавишу (ESC - отказ)...");
  const std::size_t first = out.str().size();
  // The first drawing has no rows of its own above it; moving up 3 lines would overwrite what the
  // screen held before.
  EXPECT_THAT(out.str(), Not(HasSubstr("\x1b[3A")));
  rows[0].done = 60;
  // A prompt wider than the screen is cut at its 79th character.
  table.show(rows,
             "Сбросьте снова платы 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 и нажмите клавишу "
             "(ESC - без повтора)");
  const std::string again = out.str().substr(first);
  EXPECT_THAT(again, HasSubstr("11, 12 и нажмите клавишу (E\n"));
  // Up over both rows and the status line, each line cleared as it is drawn.
  EXPECT_THAT(again, StartsWith("\r\x1b[3A\x1b[2K1  /dev/ttyUSB0"));
  EXPECT_THAT(again, HasSubstr(" 60% "));
  // Takes the lines by their newlines: from each one it looks back to the last clear sequence and
  // skips its 4 bytes (ESC, [, 2, K) to reach the text. A line may fill 79 of the 80 columns,
  // since a line that wrapped would take two on the screen and moving up by 3 would then stop
  // short of the first row.
  for (std::size_t at = 0; (at = again.find('\n', at)) != std::string::npos; ++at) {
    const std::size_t start = again.rfind("\x1b[2K", at);
    ASSERT_NE(start, std::string::npos);
    EXPECT_LE(columns(again.substr(start + 4, at - start - 4)), 79u);
  }
}

}  // namespace
}  // namespace gang
