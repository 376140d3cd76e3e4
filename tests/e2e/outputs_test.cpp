// What VARNIX writes: whole or a failure, never through a link, never over
// a file the run reads; and a read-back that ends early is no success.

#include <filesystem>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const Bytes old_bytes(1000, 0x0D);

class Outputs : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    Bytes flash(65536);
    for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    write(board_file, flash);
    flash_ = flash;
  }
  Bytes flash_;
};

// A full file system for each output: the run fails (1) and says why; the
// name keeps what it held.
struct FullCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t limit;  // bytes a file may grow to; 0: none
  const char* file;   // the output that could not be written whole
  const char* printed;
  const char* said;  // on stderr
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullFileSystem : public Outputs, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullFileSystem, FailsTheRunAndLeavesTheOldFile) {
  const FullCase& c = GetParam();
  const bool old_file = c.file != std::string(board_file);
  if (old_file) write(c.file, old_bytes);
  const Bytes board_before = read(board_file);
  limit_file_size(c.limit);
  const RunResult r = run_sim(c.args);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(c.printed));
  EXPECT_THAT(r.err, HasSubstr(c.said));
  if (old_file) {
    EXPECT_EQ(read(c.file), old_bytes);
  }
  if (c.limit != 0) {
    EXPECT_EQ(read(board_file), board_before);  // its save fails as well
  }
  for (const auto& entry : std::filesystem::directory_iterator(path(""))) {
    const std::string name = entry.path().filename().string();
    if (name != ".stdout" && name != ".stderr") {
      EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullFileSystem,
    ::testing::Values(FullCase{"read_back_file",
                               {"-t", "-w", "--sim-start=loader"},
                               40 * 1024,
                               "flash.dmp",
                               "Запись файла flash.dmp ... ошибка записи\nНеудачное чтение!\n",
                               "cannot write flash.dmp: File too large"},
                      FullCase{"dump",
                               {"FIRM.HEX", "-d"},
                               40 * 1024,
                               "FIRM.dmp",
                               "Ошибка записи FIRM.dmp.\n",
                               "cannot write FIRM.dmp: File too large"},
                      FullCase{"simulated_flash",
                               {"FIRM.HEX"},
                               40 * 1024,
                               "board.bin",
                               "Записано: ",
                               "cannot write board.bin: File too large"}),
    [](const auto& test) { return std::string(test.param.name); });

// An output that is a file the run reads is refused before anything is
// written (2), and the file stays as it was.
struct SameFileCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class OutputIsAnInput : public Outputs, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(OutputIsAnInput, IsRefusedBeforeAnythingIsWritten) {
  const SameFileCase& c = GetParam();
  write("firm.dmp", flash_);
  write("FIRM.BIN", flash_);
  const Bytes before = read(c.input);
  const RunResult r = run_sim(c.args);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("is the same file as"));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  EXPECT_EQ(read(c.input), before);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputIsAnInput,
    ::testing::Values(
        SameFileCase{"trace_over_the_input", {"FIRM.HEX", "--trace=FIRM.HEX"}, "FIRM.HEX"},
        SameFileCase{"trace_over_the_loader", {"FIRM.HEX", "--trace=qorvinp.bin"}, "qorvinp.bin"},
        SameFileCase{"dump_over_the_input", {"FIRM.DMP,0", "-d"}, "firm.dmp"}),
    [](const auto& test) { return std::string(test.param.name); });

// A link planted under an output's name is not followed (2): its target
// stays as it was.
struct LinkCase {
  const char* name;
  std::vector<std::string> args;
  const char* link;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class OutputIsALink : public Outputs, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(OutputIsALink, IsRefused) {
  const LinkCase& c = GetParam();
  write("victim", old_bytes);
  std::filesystem::create_symlink(path("victim"), path(c.link));
  const RunResult r = run_sim(c.args);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("symbolic link"));
  EXPECT_EQ(read("victim"), old_bytes);
  EXPECT_TRUE(std::filesystem::is_symlink(path(c.link)));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputIsALink,
    ::testing::Values(LinkCase{"read_back_file", {"-t", "-w", "--sim-start=loader"}, "flash.dmp"},
                      LinkCase{"dump", {"FIRM.HEX", "-d"}, "FIRM.dmp"},
                      LinkCase{"trace", {"FIRM.HEX", "--trace=wire.txt"}, "wire.txt"},
                      LinkCase{"speaker_log", {"FIRM.HEX"}, "speaker.log"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Outputs, TheSpeakerLogOverAnInputIsRefused) {
  const Bytes before = read("FIRM.HEX");
  const RunResult r =
      run({"FIRM.HEX", "--com2=sim", "--clock=virtual", "--speaker-log=FIRM.HEX"}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--speaker-log (FIRM.HEX) is the same file as the input file"));
  EXPECT_EQ(read("FIRM.HEX"), before);
}

TEST_F(Outputs, TheSimulatedFlashOverAnInputIsRefused) {
  write("FIRM.BIN", flash_);
  const RunResult r =
      run({"FIRM.BIN", "--com2=sim", "--clock=virtual", "--sim-flash=FIRM.BIN"}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--sim-flash (FIRM.BIN) is the same file as the input file"));
  EXPECT_EQ(read("FIRM.BIN"), flash_);
}

TEST_F(Outputs, AReadBackIntoALongerFileLeavesNoOldTail) {
  write("flash.dmp", Bytes(70000, 0xAA));
  const RunResult r = run_sim({"-t", "-w", "--sim-start=loader"}, "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read("flash.dmp"), flash_);
}

// A stray byte in the middle of the pass.
TEST_F(Outputs, NoiseDuringTheReadBackLeavesTheFlashAsItIs) {
  const RunResult r =
      run_sim({"-t", "-w", "-q", "--sim-start=loader", "--sim-fault=noise=600"}, "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Считано: 65536 байт"));
  EXPECT_EQ(read("flash.dmp"), flash_);
}

// ESC comes on standard input at once, but the pass may have begun by then:
// whatever it read is in the file, cut to what was read, never whole.
TEST_F(Outputs, AReadBackEndedByEscFailsWithItsTexts) {
  write("flash.dmp", old_bytes);
  const RunResult r = run_sim({"-t", "-w", "--sim-start=loader"}, "\x1b");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Считано: "));
  EXPECT_THAT(r.out, HasSubstr("Неудачное чтение!\n"));
  EXPECT_TRUE(same_sound(sounds(), failure_signal()));
  const Bytes file = read("flash.dmp");
  if (file != old_bytes) {  // nothing read leaves the file as it was
    EXPECT_LT(file.size(), flash_.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flash_.begin()));
  }
}

}  // namespace
}  // namespace varnix::e2e
