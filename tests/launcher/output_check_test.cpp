// Outputs checked against the files a run reads, before anything is written.

#include "programs/varnix/output_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_directory.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

class OutputCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = varnix::testing::make_temp_directory("varnix-outcheck");
    std::ofstream(dir_ / "firm.hex") << ":00000001FF\n";
    std::ofstream(dir_ / "loader.bin") << "ldr";
    fs::create_hard_link(dir_ / "firm.hex", dir_ / "alias.hex");
    std::error_code unsupported;  // a host without symbolic links skips that row
    fs::create_symlink(dir_ / "loader.bin", dir_ / "link.txt", unsupported);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string check(const fs::path& output) const {
    const RunFiles files{
        {{"the input file FIRM.HEX", dir_ / "firm.hex"}, {"the loader file", dir_ / "loader.bin"}},
        {{"--trace", {output}}},
        {}};
    return output_conflict(files);
  }

  fs::path dir_;
};

TEST_F(OutputCheck, RefusesAnInputUnderAnyNameAndALinkAndTakesTheRest) {
  struct Case {
    const char* output;
    const char* reason;  // "" when the output may be written
  } cases[] = {
      {"wire.txt", ""},  // not there yet
      {"firm.hex", "is the same file as the input file FIRM.HEX"},
      {"alias.hex", "is the same file as the input file FIRM.HEX"},  // a hard link
      {"sub/../firm.hex", "is the same file as the input file FIRM.HEX"},
      {"loader.bin", "is the same file as the loader file"},
      {"link.txt", "is a symbolic link"},
  };
  fs::create_directory(dir_ / "sub");
  for (const Case& c : cases) {
    if (!fs::exists(fs::symlink_status(dir_ / c.output)) && c.output == std::string("link.txt"))
      continue;
    const std::string error = check(dir_ / c.output);
    if (*c.reason == '\0') {
      EXPECT_EQ(error, "") << c.output;
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.output << ": " << error;
      EXPECT_TRUE(error.starts_with("--trace (")) << error;
    }
  }
}

// Two outputs that lead to one file, made or not yet, by whatever names, and
// an output that is the serial device the run opens.
TEST_F(OutputCheck, RefusesTwoOutputsThatAreOneFileAndAnOutputThatIsTheDevice) {
  std::ofstream(dir_ / "tty") << "";  // stands for the device: only its identity counts
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* first;
    const char* second;
    const char* reason;  // "" when both may be written
  } cases[] = {
      {"x.json", "y.json", ""},
      {"x.json", "x.json",
       "--report (x.json) is the same file as --trace (x.json), which the run writes too"},
      {"x.json", "sub/../x.json", "is the same file as --trace"},  // not made yet
      {"firm.dmp", "./firm.dmp", "is the same file as --trace"},
      {"alias.hex.out", "alias.hex.out", "is the same file as --trace"},
      {"wire.txt", "tty", "--report (tty) is the serial device of COM2 (tty)"},
  };
  const fs::path before = fs::current_path();
  fs::current_path(dir_);  // the names as a user gives them
  for (const Case& c : cases) {
    const RunFiles files{{{"the input file FIRM.HEX", "firm.hex"}},
                         {{"--trace", {c.first}}, {"--report", {c.second}}},
                         {{"the serial device of COM2", "tty"}}};
    const std::string error = output_conflict(files);
    if (*c.reason == '\0') {
      EXPECT_EQ(error, "") << c.first << " " << c.second;
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.second << ": " << error;
    }
  }
  fs::current_path(before);
}

}  // namespace
}  // namespace varnix
