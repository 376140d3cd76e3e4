// --version of both programs: one line with the project's version, and the
// commit when built from a checkout.

#include <gmock/gmock.h>

#include <filesystem>
#include <regex>

#include "tests/install/shell.h"

namespace varnix::install {
namespace {

bool built_from_checkout() {
  return std::filesystem::exists(std::filesystem::path(VARNIX_SOURCE_DIR) / ".git");
}

bool have_git() { return shell("command -v git").exit_code == 0; }

// The checkout's HEAD or one before it: a build is not stale for a commit
// made after it, only older than it.
bool is_commit_of_checkout(const std::string& commit) {
  return shell("git -C '" VARNIX_SOURCE_DIR "' merge-base --is-ancestor " + commit + " HEAD")
             .exit_code == 0;
}

void expect_version_line(const std::string& program) {
  const Shell run = shell(quoted(build_dir() / program) + " --version");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::regex line(program + R"( 1\.05( \(commit ([0-9a-f]{12})(, modified)?\))?\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.out, match, line)) << run.out;
  if (built_from_checkout() && have_git()) {
    ASSERT_TRUE(match[2].matched) << "no commit in a build from a checkout: " << run.out;
    EXPECT_TRUE(is_commit_of_checkout(match[2].str())) << run.out;
  }
}

TEST(Version, VarnixSaysItsVersionAndCommit) { expect_version_line("varnix"); }

TEST(Version, BoardSaysItsVersionAndCommit) { expect_version_line("varnix-board"); }

TEST(Version, GangSaysItsVersionAndCommit) { expect_version_line("varnix-gang"); }

TEST(Version, TakesNoValue) {
  const Shell run = shell("'" VARNIX_BINARY "' --version=2");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "varnix: --version: takes no value\n");
}

TEST(Version, ListedInTheHostHelp) {
  const Shell run = shell("'" VARNIX_BINARY "' --help");
  EXPECT_THAT(run.out, ::testing::HasSubstr("  --version "));
}

}  // namespace
}  // namespace varnix::install
