// Reading the simulated board's memory back with -t.

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;

// patterned_flash() puts a known pattern into the board's file and returns the same bytes;
// expect_read_file() compares the file a run wrote with them.
class ReadBack : public E2eTest {
 protected:
  // A FLASH whose every byte tells its address apart from its neighbours.
  Image patterned_flash() const {
    Bytes bytes(65536);
    // Both address bytes enter the value: 1234h gives 34h ^ 12h ^ 5Ah = 7Ch. Without the high byte
    // the 256-byte pages would all look alike, and a block read from the wrong page would pass.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ 0x5A);
    write(board_file, bytes);
    Image image;
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return image;
  }

  // The read file holds the board's whole memory, 0000h to FFFFh: the last
  // block's last byte too.
  void expect_read_file(std::string_view name, const Image& flash) const {
    const Bytes file = read(name);
    // The sizes are compared first because std::equal goes only as far as the file does, so a
    // short file with the right beginning would match.
    ASSERT_EQ(file.size(), flash.size()) << name;
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin())) << name;
  }
};

TEST_F(ReadBack, WithoutAnInputFileIntoFlashDmp) {
  const Image flash = patterned_flash();
  const RunResult r = run_sim({"-t"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_read_file("flash.dmp", flash);
  // Reading must leave the FLASH as it was.
  EXPECT_EQ(board_flash(), flash);
  EXPECT_THAT(r.out, HasSubstr("Считано: "));
  EXPECT_THAT(r.out, HasSubstr("Запись файла flash.dmp ... "));
  EXPECT_TRUE(same_sound(sounds(), success_signal()));
}

TEST_F(ReadBack, NamedAfterTheInputFileWhichStaysUntouched) {
  const Bytes firm_bin(100, 0x42);
  write("FIRM.BIN", firm_bin);
  for (const char* input : {"FIRM.HEX", "FIRM.BIN"}) {
    // Both inputs lead to the same FIRM.dmp; without the removal, the file of the first pass could
    // satisfy the second.
    std::filesystem::remove(path("FIRM.dmp"));
    const Bytes before = read(input);
    const Image flash = patterned_flash();
    const RunResult r = run_sim({"-t", input});
    EXPECT_EQ(r.exit_code, 0) << input << r.out << r.err;
    expect_read_file("FIRM.dmp", flash);
    EXPECT_EQ(read(input), before) << input;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Подготовка"))) << input;
  }
}

TEST_F(ReadBack, ReadsWhatWasWritten) {
  // The FLASH this run writes stays in the board's file, where the read-back below finds it.
  ASSERT_EQ(run_sim({"FIRM.HEX", "-q"}).exit_code, 0);
  const RunResult r = run_sim({"-t", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_read_file("flash.dmp", hex_image("FIRM.HEX"));
}

TEST_F(ReadBack, WithoutBootstrapAndVerboseOff) {
  // -m leaves the read-back's own texts on.
  const Image flash = patterned_flash();
  const RunResult r = run_sim({"-t", "-w", "-m", "--sim-start=loader"}, "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_read_file("flash.dmp", flash);
  EXPECT_THAT(r.out, HasSubstr("Чтение ... ["));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Загрузчик")));
  EXPECT_TRUE(same_sound(sounds(), {}));
}

}  // namespace
}  // namespace varnix::e2e
