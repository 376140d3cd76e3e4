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
  // Order matters: the hard link needs firm.hex to exist already. Each stream is a temporary,
  // closed at the end of its statement, so the contents are on disk before the links are made.
  void SetUp() override {
    dir_ = varnix::testing::make_temp_directory("varnix-outcheck");
    std::ofstream(dir_ / "firm.hex") << ":00000001FF\n";
    std::ofstream(dir_ / "loader.bin") << "ldr";
    fs::create_hard_link(dir_ / "firm.hex", dir_ / "alias.hex");
    fs::create_symlink(dir_ / "loader.bin", dir_ / "link.txt");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the file lists with one output under --trace. The labels given to the inputs are the
  // words that come back in the reason, and an empty result means no conflict.
  std::string check(const fs::path& output) const {
    const RunFiles files{
        {{"the input file FIRM.HEX", dir_ / "firm.hex"}, {"the loader file", dir_ / "loader.bin"}},
        {{"--trace", {output}}}};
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
  // The path "sub/../firm.hex" can be resolved by the system only if sub exists, so it is made
  // before the cases run.
  fs::create_directory(dir_ / "sub");
  for (const Case& c : cases) {
    const std::string error = check(dir_ / c.output);
    // An empty reason needs its own branch: searching for an empty string succeeds in any text, so
    // the check below would pass even when an allowed output was refused.
    if (*c.reason == '\0') {
      EXPECT_EQ(error, "") << c.output;
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.output << ": " << error;
      EXPECT_TRUE(error.starts_with("--trace (")) << error;
    }
  }
}

}  // namespace
}  // namespace varnix
