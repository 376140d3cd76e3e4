/*
 * Saves and loads a board's flash through real files and checks both the contents and the error
 * texts. Each test works in a temporary directory that is made before it and removed after it.
 */
#include <filesystem>
#include <fstream>

#include "board_fixture.h"

namespace board::testing {
namespace {

namespace fs = std::filesystem;

class FlashFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, which keeps the tests' directories apart.
    dir = fs::temp_directory_path() /
          ("varnix-board-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(FlashFile, RoundTripsAndAMissingFileIsErased) {
  const fs::path file = dir / "flash.bin";
  SimBoard first;
  std::string error;
  // A cleared cell shows that loading a missing file really fills flash with FFh.
  first.flash()[0] = 0x00;
  ASSERT_TRUE(first.load_flash(file, error)) << error;
  EXPECT_TRUE(std::all_of(first.flash().begin(), first.flash().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  first.flash()[0x1234] = 0x5A;
  first.flash()[0xFFFF] = 0x00;
  ASSERT_TRUE(first.save_flash(file, error)) << error;
  EXPECT_EQ(fs::file_size(file), flash_size);

  SimBoard second;
  ASSERT_TRUE(second.load_flash(file, error)) << error;
  EXPECT_EQ(second.flash(), first.flash());
}

TEST_F(FlashFile, WrongSizeOrUnwritablePathIsAPlainError) {
  const fs::path file = dir / "short.bin";
  // The temporary stream closes at the end of this statement, so the three bytes are in the file
  // before it is loaded.
  std::ofstream(file, std::ios::binary) << "abc";
  SimBoard board;
  board.flash()[7] = 0x12;
  std::string error;
  EXPECT_FALSE(board.load_flash(file, error));
  EXPECT_NE(error.find("3 bytes"), std::string::npos) << error;
  EXPECT_NE(error.find("65536"), std::string::npos) << error;
  EXPECT_EQ(board.flash()[7], 0x12);

  // Drops the load's message, so the last check sees only what save_flash wrote.
  error.clear();
  EXPECT_FALSE(board.save_flash(dir / "no-such-dir" / "flash.bin", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace board::testing
