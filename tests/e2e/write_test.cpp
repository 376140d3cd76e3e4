// Writing into the simulated board's FLASH, run as a user runs varnix.

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs varnix against a simulated board and judges the runs by what they leave behind: the board's
// FLASH, compared with an image built from the same files, together with exit code, console,
// sounds and dump. The fixture adds nothing to the shared one. The tests go through run_sim(),
// except the one for -pa, which calls run() and attaches its board itself.
class Write : public E2eTest {};

// Bytes rise by 3 from the seed and wrap at 256: seed 10h gives 10h, 13h, 16h. As 3 is odd, the
// values repeat only after 256 bytes, so misplaced data shows in the comparison.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 3);
  return bytes;
}

TEST_F(Write, DefaultWriteOfTheSampleHexFile) {
  const RunResult r = run_sim({"FIRM.HEX"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  EXPECT_TRUE(same_sound(sounds(), success_signal()));
  // The run's road, in order.
  std::size_t at = 0;
  for (const char* step :
       {"  Загрузчик bootstrap KVX v1.05 (B)\n",
        "───────────────────────────────────────────────────────────\n",
        "Установка COM2 (57600) ... завершена (1)", "Подготовка файла FIRM.HEX ... ",
        "Please RESET controller and press ANYKEY...", "Поиск bootstrap loader ... завершен",
        "Загрузка программы qorvinp.bin", "Запись ... [", "Записано: 2529 байт"}) {
    // Each search starts from the position the last one returned, so a step printed too early
    // counts as missing.
    at = find_after(r.out, step, at);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << r.out;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("FIRM.dmp"));
}

// On a host whose paths begin with "/", an absolute path is the input file,
// not the options its first letters would make (/tmp: -t, a read-back).
TEST_F(Write, AnAbsolutePathIsTheInputFileItNames) {
  const std::string firm = path("FIRM.HEX").string();
  const RunResult r = run_sim({firm, "-q", "-d"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  EXPECT_THAT(r.out, HasSubstr("Записано: 2529 байт"));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("flash.dmp"));
  EXPECT_TRUE(exists("FIRM.dmp"));  // beside the input, as for a relative name

  const RunResult missing = run_sim({"/nonexistent/dir/FIRM.HEX"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.out, HasSubstr("Файл /nonexistent/dir/FIRM.HEX не найден!"));
  EXPECT_THAT(missing.err, HasSubstr("No such file or directory"));
}

TEST_F(Write, BinaryFilesAtTheirAddressesLaterOnesWin) {
  const Bytes low = pattern(300, 0x10);
  const Bytes patch = pattern(16, 0x80);
  write("prog.bin", low);  // lower case on disk: the upper-cased name still finds it
  write("patch.bin", patch);
  const RunResult r = run_sim({"FIRM.HEX", "prog.bin,c000", "patch.bin,8010", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Built in the order of the command line: patch.bin replaces what FIRM.HEX has at 8010h to
  // 801Fh, as the later file must win.
  Image want = hex_image("FIRM.HEX");
  std::copy(low.begin(), low.end(), want.begin() + 0xC000);
  std::copy(patch.begin(), patch.end(), want.begin() + 0x8010);
  EXPECT_EQ(board_flash(), want);
  EXPECT_THAT(r.out, HasSubstr("Подготовка бинарного файла PROG.BIN (c000) ... "));
}

TEST_F(Write, SectorsAreErasedOnDemandOrAllWithA) {
  // FIRM.HEX has nothing below 8000h: sectors 0 and 1 are erased only by -a.
  struct Case {
    std::vector<std::string> args;
    std::uint8_t low_sectors;
  };
  for (const Case& c : {Case{{"FIRM.HEX"}, 0x00}, Case{{"FIRM.HEX", "-a"}, 0xFF}}) {
    // Zeros tell the two outcomes apart: a sector left alone still reads 00h, an erased one FFh.
    // The fill is repeated for each run, so the second does not start from what the first wrote.
    set_board_flash(0x00);
    const RunResult r = run_sim(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Image flash = board_flash();
    const Image want = hex_image("FIRM.HEX");
    EXPECT_TRUE(std::equal(want.begin() + 0x8000, want.end(), flash.begin() + 0x8000));
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x8000, [&](std::uint8_t b) {
      return b == c.low_sectors;
    })) << c.args.back();
  }
}

TEST_F(Write, AnyPortFindsTheOneThatIsThere) {
  // Only COM3 is attached, so -pa takes it.
  const RunResult r =
      run({"FIRM.HEX", "-pa", "--com3=sim", "--clock=virtual", "--sim-flash=board.bin"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Установка COM3 (57600) ... завершена (1)"));
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
}

TEST_F(Write, DumpAfterWriteHoldsTheWholeImageUpToFFFEh) {
  const RunResult r = run_sim({"FIRM.HEX", "-d"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image want = hex_image("FIRM.HEX");
  // FFFFh bytes reach from 0000h to FFFEh; the cell at FFFFh is not in the dump.
  EXPECT_EQ(read("FIRM.dmp"), Bytes(want.begin(), want.begin() + 0xFFFF));
}

TEST_F(Write, LoaderAlreadyRunningWithW) {
  // No key is supplied: with -w the run has no reset box to wait at.
  const RunResult r = run_sim({"FIRM.HEX", "-w", "--sim-start=loader"}, "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  EXPECT_THAT(r.out, Not(HasSubstr("Поиск bootstrap")));
}

TEST_F(Write, PageSelectionComesJustBeforeTheOperation) {
  struct Case {
    std::vector<std::string> args;
    const char* before;  // the last step before the page selection
  };
  const Case cases[] = {
      {{"FIRM.HEX", "-g5"}, "Старт программы загрузки"},
      {{"FIRM.HEX", "-g5", "-w", "--sim-start=loader"}, "Подготовка файла FIRM.HEX"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_sim(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The inner search finds the step that must come first and the outer one goes on from there.
    // With the check for the write below, the page selection is held between the two.
    const std::size_t page =
        find_after(r.out, "Установка страницы 5 (", find_after(r.out, c.before));
    EXPECT_NE(page, std::string::npos) << r.out;
    EXPECT_NE(find_after(r.out, "Запись ... [", page), std::string::npos) << r.out;
  }
}

TEST_F(Write, QuietAndSilentRuns) {
  // -q silences the speaker only; -m silences the console too but still
  // waits for the key at the reset box, so no key means ESC.
  struct Case {
    const char* option;
    const char* keys;
    int exit_code;
    bool console;
  };
  const Case cases[] = {{"-q", "\n", 0, true}, {"-m", "\n", 0, false}, {"-m", "", 1, false}};
  for (const Case& c : cases) {
    // The last case, -m without a key, must leave the FLASH unprogrammed. If the board file
    // stayed, the image from the run before would still be in it and the final check would fail.
    std::filesystem::remove(path(board_file));
    const RunResult r = run_sim({"FIRM.HEX", c.option}, c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.option << r.out << r.err;
    EXPECT_TRUE(same_sound(sounds(), {})) << c.option;
    EXPECT_EQ(r.out.find("Please RESET") != std::string::npos, c.console) << c.option << r.out;
    if (!c.console) {
      EXPECT_EQ(r.out, "") << c.option;
    }
    // Both directions count: exit code 0 needs the full image, and exit code 1 needs a FLASH that
    // differs from it.
    EXPECT_EQ(board_flash() == hex_image("FIRM.HEX"), c.exit_code == 0) << c.option;
  }
}

}  // namespace
}  // namespace varnix::e2e
