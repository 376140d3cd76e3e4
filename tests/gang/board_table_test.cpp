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

// Builds a row with the fields that most tests vary; the serial number, label, elapsed time,
// failure kind and simulated file are set afterwards where needed. The index counts from 1, as the
// screen shows it.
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
  // Half of 16384 bytes fills 8 of the bar's 16 marks and reads as 50%.
  BoardRow r = row(2, "/dev/ttyUSB1", "write", 8192, 16384);
  r.port.serial = "A10K3";
  r.elapsed = 3.14;
  // The second argument is the screen width, where 0 means that nothing is cut; the third is the
  // width of the port column.
  const std::string text = row_text(r, 0, 20);
  EXPECT_THAT(text, StartsWith("2  /dev/ttyUSB1 (A10K3)"));
  EXPECT_THAT(text, HasSubstr(" запись "));
  EXPECT_THAT(text, HasSubstr("[########........]  50%   8192/16384"));
  EXPECT_THAT(text, HasSubstr("3.1 s"));
  const BoardRow failed = row(3, "/dev/ttyUSB2", "done", 0, 0, BoardResult::Failed,
                              "Поиск bootstrap loader ... неудачно");
  EXPECT_THAT(row_text(failed, 0, 12), EndsWith("ОШИБКА: Поиск bootstrap loader ... неудачно"));
  // A passed board has a full bar even with 0 of 0 bytes, so the result decides here and not a
  // division by the total.
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed), 0, 12),
              HasSubstr("[################] 100%"));
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed), 0, 12),
              EndsWith(" s  успешно"));
  // An unfinished board is told apart from a failed one by its wording, and its message follows in
  // the same way.
  EXPECT_THAT(row_text(row(1, "/dev/ttyUSB0", "write", 0, 0, BoardResult::Unfinished,
                           "прервано сигналом SIGINT, этап: запись"),
                       0, 12),
              EndsWith("не завершено: прервано сигналом SIGINT, этап: запись"));
}

// Columns of a line as a terminal shows them: one per character.
std::size_t columns(const std::string& text) {
  // In UTF-8 the bytes after a character's first have the top bits 10, so masking with C0h gives
  // 80h for them and they are skipped. The word "плата" is 10 bytes long and counts as 5.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TEST(BoardTableRow, BarsStandInOneColumnWhateverThePhaseAndPortSpell) {
  std::vector<BoardRow> rows;
  // Holds the known phases and "link", which has no Russian name, so that an unknown phase is
  // padded like the others.
  for (const char* phase :
       {"wait", "start", "reset", "probe", "upload", "erase", "write", "verify", "done", "link"})
    rows.push_back(row(1, "/dev/ttyUSB0", phase, 1, 2));
  rows.push_back(row(2, "", "verify", 1, 2));
  rows.back().port.sim_flash = "плата-2.bin";
  rows.push_back(row(3, "/dev/ttyUSB2", "write", 1, 2));
  rows.back().port.serial = "Ж1";
  const int labels = label_width(rows);
  // 12 for the device, 1 for the space and 4 for "(Ж1)" make 17 characters, while the bytes come
  // to 18.
  EXPECT_EQ(labels, 17);  // "/dev/ttyUSB2 (Ж1)" in characters, not bytes
  // Collects the column of the opening bracket of each row; one element at the end means that all
  // bars begin in the same place.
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
  // A phase without a translation is passed through, so a name not known here still shows
  // something useful.
  EXPECT_EQ(phase_name("link"), "link");
}

TEST(BoardTableRow, IsCutToTheScreenAtACharactersStart) {
  const BoardRow failed = row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Failed,
                              "ОШИБКА проверки! Addr:8000 записано C3 считано C7");
  const std::string whole = row_text(failed, 0, 12);
  // The neighbouring widths 50 to 53 move the cut one place at a time through Cyrillic text, whose
  // letters take two bytes, so a cut made by bytes alone would split one of them.
  for (int width : {30, 50, 51, 52, 53}) {
    const std::string text = row_text(failed, width, 12);
    // Cutting may only drop the end; what stays has to be the beginning of the uncut row.
    EXPECT_TRUE(whole.starts_with(text));
    // A cut in the middle of a Cyrillic letter leaves a lone lead byte.
    EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0xC0) << width;
  }
}

TEST(BoardTableSummary, CountsTheBoardsAndNamesEachFailedOne) {
  // One row of each final result. The failed board gets a second line with what to do; the stopped
  // one gets only its reason, and neither counts as programmed.
  const std::vector<BoardRow> rows{
      row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Passed),
      row(2, "/dev/ttyUSB1", "done", 0, 0, BoardResult::Failed, "Неудачная запись!"),
      row(3, "/dev/ttyUSB2", "write", 0, 0, BoardResult::Unfinished,
          "прервано сигналом SIGTERM, этап: запись")};
  EXPECT_EQ(
      summary_text(rows),
      "Запрограммировано плат: 1 из 3\n"
      "  плата 2, порт /dev/ttyUSB1: Неудачная запись!\n"
      "    повторите; при повторной ошибке: на брак\n"
      "  плата 3, порт /dev/ttyUSB2: не завершено, прервано сигналом SIGTERM, этап: запись\n");
  // The members are, in order, the rounds, the boards and those that passed: {3, 12, 11} reads as
  // 11 of 12 in 3 sets.
  EXPECT_EQ(totals_text({3, 12, 11}), "Всего запрограммировано плат: 11 из 12, комплектов: 3\n");
}

TEST(BoardTableInAPipe, WritesABoardsLineOnlyWhenItsPhaseOrResultChanges) {
  std::ostringstream out;
  // Neither a terminal nor colour. The size function is left empty, since lines in a pipe are not
  // fitted to a screen.
  BoardTable table(out, false, false, {});
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "write", 10, 100),
                             row(2, "/dev/ttyUSB1", "wait", 0, 0, BoardResult::Waiting)};
  table.show(rows, "");
  rows[0].done = 50;  // a mark: no new line
  table.show(rows, "");
  rows[0].phase = "verify";
  // Both rows change before a single show(), which has to write a line for each of them.
  rows[1].phase = "reset";
  table.show(rows, "");
  std::istringstream lines(out.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // One line from the first show(), none from the second and two from the third. The second board
  // wrote nothing at first, because it was still waiting.
  ASSERT_EQ(got.size(), 3u) << out.str();
  EXPECT_THAT(got[0], HasSubstr(" запись "));
  EXPECT_THAT(got[1], HasSubstr(" проверка "));
  EXPECT_THAT(got[2], StartsWith("2 "));
  // Cursor and colour codes would be noise in a log, so no escape sequence may appear.
  EXPECT_THAT(out.str(), Not(HasSubstr("\x1b[")));
  // At the end every board once more, then the summary.
  table.finish_round(rows);
  EXPECT_THAT(out.str(), EndsWith(" сброс    [................]   0%      0/0         0.0 s  \n"
                                  "Запрограммировано плат: 0 из 2\n"
                                  "НЕ ЗАВЕРШЕНО: 2 из 2 — 1, 2\n"));
}

TEST(BoardTableOnATerminal, DrawsTheRowsAgainInPlace) {
  std::ostringstream out;
  // The size comes from a function, which lets a test fix the screen at 80 by 24 without a real
  // terminal.
  BoardTable table(out, true, false, [] { return TableSize{80, 24}; });
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "write", 10, 100),
                             row(2, "/dev/ttyUSB1", "write", 20, 100)};
  table.show(rows, "Сбросьте все платы и нажмите любую клавишу (ESC - отказ)...");
  // Marks where the first drawing ends, so that the second can be looked at alone.
  const std::size_t first = out.str().size();
  // The first drawing has nothing above it to overwrite. Moving up 3 lines, for two rows and the
  // prompt, may come only from the second one.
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
  EXPECT_THAT(again, EndsWith("\n\x1b[J"));
  EXPECT_THAT(again, HasSubstr(" 60% "));
  // For each newline, takes the text since the last clear-line code, which is 4 bytes long, and
  // measures it. The limit is 79 and not 80: a line that filled the last column could wrap, and
  // the count of lines to move up would then be wrong.
  for (std::size_t at = 0; (at = again.find('\n', at)) != std::string::npos; ++at) {
    const std::size_t start = again.rfind("\x1b[2K", at);
    // Without this check a missing code would turn the offsets below into nonsense.
    ASSERT_NE(start, std::string::npos);
    EXPECT_LE(columns(again.substr(start + 4, at - start - 4)), 79u);
  }
}

// Eight sockets of a fixture behind by-id names of 70 characters, one of
// them still writing, two failed and one stopped.
std::vector<BoardRow> station_rows() {
  // The sample that the tests of fitting, summary and colour share. All rows start as passed, and
  // four are then changed: A2 is writing, A3 and B1 have failed for different reasons, and B2 was
  // stopped.
  std::vector<BoardRow> rows;
  const char* labels[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4"};
  for (int i = 0; i < 8; ++i) {
    const std::string serial = "A50283B" + std::to_string(i);
    std::string device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
    // Offset 22 lies just behind "usb-", so the padding lengthens the middle of the name and
    // leaves its serial number and ending as they were.
    device.insert(22, std::string(70 - device.size(), 'x'));
    BoardRow r = row(i + 1, "", "done", 2529, 2529, BoardResult::Passed);
    r.port.device = device;
    r.port.serial = serial;
    r.port.label = labels[i];
    r.elapsed = 12.34;
    rows.push_back(r);
  }
  rows[1].phase = "write";
  rows[1].done = 1000;
  rows[1].result = BoardResult::Running;
  rows[2].result = BoardResult::Failed;
  // The failure kind chooses the advice shown to the operator; the message is only the text that
  // goes with it.
  rows[2].failure = varnix::FailureKind::NoAnswer;
  rows[2].message = "Поиск bootstrap loader ... неудачно";
  rows[4].result = BoardResult::Failed;
  rows[4].failure = varnix::FailureKind::VerifyMismatch;
  rows[4].message = "ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1";
  rows[5].result = BoardResult::Unfinished;
  rows[5].message = "прервано сигналом SIGINT, этап: запись";
  return rows;
}

TEST(BoardTableFitted, EveryRowFitsAndEndsInItsVerdictInOneColumnWhateverTheWidth) {
  std::vector<BoardRow> long_labels = station_rows();
  // Longer labels, with Cyrillic letters, leave less room for the rest and would expose any
  // padding counted in bytes.
  for (BoardRow& r : long_labels) r.port.label = "Гнездо" + std::to_string(r.index + 10);
  for (const std::vector<BoardRow>& rows : {station_rows(), long_labels}) {
    for (int width : {40, 60, 79, 99, 159, 300}) {
      const std::vector<TableLine> lines = fitted_rows(rows, width);
      ASSERT_EQ(lines.size(), rows.size());
      std::set<std::size_t> verdict_columns;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        EXPECT_LE(columns(text), static_cast<std::size_t>(width)) << width << ": " << text;
        // The verdict must run to the very end of the line, with nothing cut off and nothing after
        // it. verdict_at is an offset in bytes, so below it is turned into a column before the
        // rows are compared.
        EXPECT_EQ(text.substr(lines[i].verdict_at), verdict_word(rows[i])) << width << ": " << text;
        verdict_columns.insert(columns(text.substr(0, lines[i].verdict_at)));
      }
      EXPECT_EQ(verdict_columns.size(), 1u) << width;
    }
  }
  const std::vector<TableLine> lines = fitted_rows(station_rows(), 79);
  EXPECT_THAT(lines[0].text, EndsWith(" 100%   12.3 s ГОДЕН"));
  // A board still at work shows its phase in the verdict's place. 1000 of 2529 bytes is 39.5%,
  // shown as 39, so the share is rounded down.
  EXPECT_THAT(lines[1].text, EndsWith("  39%   12.3 s запись"));
  EXPECT_THAT(lines[2].text, EndsWith(" БРАК"));
  EXPECT_THAT(lines[5].text, EndsWith(" ПРЕРВАНО"));
}

TEST(BoardTableFitted, ThePortIsShortenedInTheMiddleKeepingItsSerialNumber) {
  const std::vector<BoardRow> rows = station_rows();
  const std::vector<TableLine> narrow = fitted_rows(rows, 79);
  // The serial number is what tells the long names apart, so the cut is made ahead of it and the
  // ending is kept.
  EXPECT_THAT(narrow[0].text, StartsWith("A1  /dev/serial/b…A50283B0-if00-port0 [#"));
  // A wider screen: the whole name, then the bytes.
  const std::vector<TableLine> wide = fitted_rows(rows, 160);
  EXPECT_THAT(wide[0].text,
              HasSubstr(rows[0].port.device + " [################] 100%   2529/2529 "));
  // Without the port list's serial number, a by-id name's own is kept.
  std::vector<BoardRow> by_id{rows[0]};
  // With the field empty the serial number has to be found in the device name itself, and the row
  // comes out the same as before.
  by_id[0].port.serial.clear();
  EXPECT_THAT(fitted_rows(by_id, 79)[0].text,
              StartsWith("A1  /dev/serial/b…A50283B0-if00-port0 [#"));
  // A name that fits is left whole, its serial number added where it lacks it.
  std::vector<BoardRow> short_names{row(1, "/dev/ttyUSB0", "write", 1, 2)};
  short_names[0].port.serial = "FT1";
  EXPECT_THAT(fitted_rows(short_names, 79)[0].text, StartsWith("1  /dev/ttyUSB0 (FT1) [####"));
}

TEST(BoardTableFitted, AFailedRowShowsItsActionWhereThePortAndBarWere) {
  const std::vector<TableLine> lines = fitted_rows(station_rows(), 79);
  // The kind NoAnswer asks for the board and cable to be checked and the run repeated, while
  // VerifyMismatch below sends the board to the rejects. A stopped board has no failure kind set,
  // so its message stands there instead.
  EXPECT_THAT(lines[2].text,
              StartsWith("A3  проверьте установку платы и кабель, затем повторите "));
  EXPECT_THAT(lines[4].text, StartsWith("B1  плата неисправна: на брак "));
  EXPECT_THAT(lines[5].text, StartsWith("B2  прервано сигналом SIGINT, этап: запись "));
  // Where even that is too narrow, the action is cut and marked.
  std::vector<BoardRow> one{row(1, "/dev/ttyUSB0", "done", 0, 0, BoardResult::Failed, "x")};
  // The advice for this kind does not fit into 60 columns beside the figures and the verdict. It
  // is shortened at its end, unlike a port name, which is cut in the middle.
  one[0].failure = varnix::FailureKind::Host;
  EXPECT_THAT(fitted_rows(one, 60)[0].text, StartsWith("1  порт недоступен: проверьте ада…   0%"));
}

TEST(BoardTableShortened, CutsInTheMiddleAtCharactersAndKeepsWhatIsAsked) {
  struct Case {
    std::string text;
    int columns;
    // Byte offset of the part that must survive the cut; npos means that no part is preferred.
    std::size_t keep_from;
    std::string expected;
  };
  // The ellipsis takes one column: 7 columns leave 6, split into 3 and 3. Offset 24 is where
  // SERIAL42 begins. In 16 columns the 13 characters from there and the ellipsis leave 2 for the
  // front, and in 24 they leave 10. In 10 columns that tail does not fit, so the serial number
  // alone stays, with an ellipsis on either side.
  const Case cases[] = {
      {"/dev/ttyUSB0", 12, std::string::npos, "/dev/ttyUSB0"},
      {"abcdefghij", 7, std::string::npos, "abc…hij"},
      {"abcdefghij", 1, std::string::npos, "…"},
      {"плата-номер-девять", 9, std::string::npos, "плат…вять"},
      {"/dev/serial/by-id/usb-X_SERIAL42-if00", 16, 24, "/d…SERIAL42-if00"},
      {"/dev/serial/by-id/usb-X_SERIAL42-if00", 24, 24, "/dev/seria…SERIAL42-if00"},
      {"/dev/serial/by-id/usb-X_SERIAL42-if00", 10, 24, "…SERIAL42…"},
  };
  for (const Case& c : cases) {
    const std::string got = shortened(c.text, c.columns, c.keep_from);
    EXPECT_EQ(got, c.expected) << c.text << " in " << c.columns;
    EXPECT_LE(columns(got), static_cast<std::size_t>(c.columns)) << c.text;
  }
}

TEST(BoardTableSummary, TheVerdictNamesTheFailedSocketsAndFitsTheScreen) {
  std::vector<BoardRow> rows = station_rows();
  // Failed boards decide the verdict even while another is running and a third was stopped; those
  // two are not counted in it.
  EXPECT_EQ(verdict_text(rows), "БРАК: 2 из 8 — A3, B1");
  EXPECT_EQ(verdict_tone(rows), Tone::Failed);
  for (BoardRow& r : rows) r.result = BoardResult::Passed;
  EXPECT_EQ(verdict_text(rows), "ВСЕ ПЛАТЫ ГОДНЫ: 8 из 8");
  EXPECT_EQ(verdict_tone(rows), Tone::Passed);
  // One stopped board is enough to take the good verdict away, though none has failed.
  rows[7].result = BoardResult::Unfinished;
  EXPECT_EQ(verdict_text(rows), "НЕ ЗАВЕРШЕНО: 1 из 8 — B4");
  for (BoardRow& r : rows) r.result = BoardResult::Failed;
  // With two names the text is 29 characters long. A third would take it past 30, so the remaining
  // six are given as a number.
  EXPECT_EQ(verdict_text(rows, 30), "БРАК: 8 из 8 — A1, A2 и ещё 6");
}

TEST(BoardTableSummary, AFailedBoardTakesOneLineAndTheRestAreCounted) {
  const std::vector<BoardRow> rows = station_rows();
  // The last argument limits the number of lines, and 0 means no limit. Boards that passed or are
  // still running take no line of their own.
  const std::vector<TableLine> lines = fitted_summary(rows, 79, 0);
  ASSERT_EQ(lines.size(), 4u);  // the verdict, two failed, one stopped
  EXPECT_TRUE(lines[0].banner);
  EXPECT_EQ(lines[0].text, "БРАК: 2 из 8 — A3, B1");
  EXPECT_THAT(lines[1].text, StartsWith("  A3  БРАК      проверьте установку платы и кабель, "
                                        "затем повторите — Поиск bo…"));
  EXPECT_THAT(lines[2].text, StartsWith("  B1  БРАК      плата неисправна: на брак — ОШИБКА "));
  for (const TableLine& line : lines) EXPECT_LE(columns(line.text), 79u) << line.text;
  // Three lines have to hold the verdict, the first failed board and the count, so B1 and the
  // stopped B2 become the 2 in the last line.
  const std::vector<TableLine> few = fitted_summary(rows, 79, 3);
  ASSERT_EQ(few.size(), 3u);
  EXPECT_EQ(few[2].text, "  и ещё 2");
}

TEST(BoardTableOnATerminal, ColoursRowsAndTheVerdictOnlyWhenAsked) {
  const std::vector<BoardRow> rows = station_rows();
  for (const bool colour : {false, true}) {
    std::ostringstream out;
    BoardTable table(out, true, colour, [] { return TableSize{80, 24}; });
    table.finish_round(rows);
    // Foreground colour codes begin this way. Moving up 3 lines would match as well, but nothing
    // has been drawn before that finish_round() could go back over.
    EXPECT_EQ(out.str().find("\x1b[3") != std::string::npos, colour) << out.str();
    // The space after the last label lies inside the coloured stretch, so the banner's background
    // goes on beyond the text.
    EXPECT_EQ(out.str().find("\x1b[1;97;41mБРАК: 2 из 8 — A3, B1 ") != std::string::npos, colour);
    EXPECT_THAT(out.str(), HasSubstr("БРАК: 2 из 8 — A3, B1"));
  }
  std::ostringstream piped;
  // Colour is a choice apart from the terminal: a pipe gets it when asked, here green (32) for the
  // row of a passed board.
  BoardTable into_a_pipe(piped, false, true, {});
  into_a_pipe.finish_round(rows);
  EXPECT_THAT(piped.str(), HasSubstr("\x1b[32mA1  "));
}

TEST(BoardTableOnATerminal, FollowsAResizeAndLeavesNoPromptAtTheEnd) {
  std::ostringstream out;
  int width = 120;
  // The width is captured by reference, so changing the variable acts as a resize of the window.
  BoardTable table(out, true, false, [&] { return TableSize{width, 24}; });
  const std::vector<BoardRow> rows = station_rows();
  table.show(rows, "Следующие платы: установите, сбросьте и нажмите клавишу (q, ESC - конец)...");
  EXPECT_THAT(out.str(), HasSubstr(rows[0].port.device));
  // The answer is relative to the last drawing: false just after show(), true once the size
  // differs, and false again when the table has been drawn at the new width.
  EXPECT_FALSE(table.resized());
  width = 60;
  EXPECT_TRUE(table.resized());
  const std::size_t before = out.str().size();
  table.show(rows, "нажмите");
  const std::string drawn = out.str().substr(before);
  for (std::size_t at = 0; (at = drawn.find('\n', at)) != std::string::npos; ++at) {
    // The same measuring as in the redraw test, now against 59, one less than the new width of 60.
    const std::size_t start = drawn.rfind("\x1b[2K", at);
    EXPECT_LE(columns(drawn.substr(start + 4, at - start - 4)), 59u);
  }
  EXPECT_FALSE(table.resized());
  // The gang's end: up over the rows and the prompt, all of it cleared, the totals.
  table.finish("Всего запрограммировано плат: 8 из 8, комплектов: 1\n");
  // Eight rows and the prompt make the 9 lines to go up. Clearing from there to the end of the
  // screen removes the prompt as well, and the totals take its place.
  EXPECT_THAT(out.str(), EndsWith("\r\x1b[9A\x1b[JВсего запрограммировано плат: 8 из 8, "
                                  "комплектов: 1\n"));
}

}  // namespace
}  // namespace gang

namespace gang {
namespace {

TEST(BoardTableOwnSockets, EachRowShowsItsSocketsPassesAndFailuresBeforeItsVerdict) {
  std::vector<BoardRow> rows{row(1, "/dev/ttyUSB0", "done", 10, 10, BoardResult::Passed),
                             row(2, "/dev/ttyUSB1", "wait", 0, 0, BoardResult::Waiting)};
  // Passed first, then failed: {12, 1} is shown as +12 -1.
  rows[0].tally = SocketTally{12, 1};
  rows[1].tally = SocketTally{0, 3};
  for (int columns : {40, 60, 80, 132}) {
    const std::vector<TableLine> lines = fitted_rows(rows, columns);
    EXPECT_THAT(lines[0].text, EndsWith(" s +12 -1   ГОДЕН")) << columns;
    EXPECT_THAT(lines[1].text, HasSubstr("+0 -3")) << columns;
    for (const TableLine& line : lines) {
      // The loop variable hides the columns() helper here, so the characters are counted in place
      // by the same rule.
      const auto shown = std::count_if(line.text.begin(), line.text.end(),
                                       [](char c) { return (c & 0xC0) != 0x80; });
      EXPECT_LE(shown, columns) << line.text;
    }
  }
  // In the plain row the counts follow the result, whereas a fitted row has them before the
  // verdict, which must stay last.
  EXPECT_THAT(row_text(rows[0], 0, 12), EndsWith("успешно  +12 -1"));
  // Into a pipe a row goes out again when its socket's counts change.
  std::ostringstream out;
  BoardTable table(out, false, false, {});
  table.show(rows, "");
  const std::string before = out.str();
  // Nothing has changed since the last call, so no line may be added; this shows that the next one
  // comes from the count alone.
  table.show(rows, "");
  EXPECT_EQ(out.str(), before);
  // Phase, result and bytes stay the same. A socket that passes board after board would otherwise
  // look unchanged in the log.
  rows[0].tally->passed = 13;
  table.show(rows, "");
  EXPECT_THAT(out.str().substr(before.size()), HasSubstr("+13 -1"));
}

}  // namespace
}  // namespace gang
