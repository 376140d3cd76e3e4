// The Debian package: made by CPack from this build (or the one that
// VARNIX_DEB names, as scripts/package made it), it declares libserialport,
// what it installs runs (the version, and a write of the installed example
// into the simulated board), it carries the change log of its version, and
// lintian finds nothing wrong with it.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "tests/install/shell.h"

namespace varnix::install {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class Package : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (shell("command -v dpkg-deb").exit_code != 0) GTEST_SKIP() << "dpkg-deb is not installed";
    if (const char* given = std::getenv("VARNIX_DEB"); given != nullptr && *given != '\0') {
      deb_ = given;
      return;
    }
    const Shell pack =
        shell("cpack -G DEB --config '" + (build_dir() / "CPackConfig.cmake").string() + "' -B '" +
              dir().string() + "/pack'");
    ASSERT_EQ(pack.exit_code, 0) << pack.out;
    for (const auto& entry : fs::recursive_directory_iterator(dir() / "pack"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    ASSERT_FALSE(deb_.empty()) << pack.out;
  }

  std::string deb() const { return quoted(deb_); }
  std::string deb_name() const { return deb_.filename().string(); }

 private:
  fs::path deb_;
};

TEST_F(Package, IsNamedAndDescribedForApt) {
  EXPECT_THAT(deb_name(), MatchesRegex(R"(varnix_1\.05_[a-z0-9]+\.deb)"));
  const Shell info = shell("dpkg-deb -I " + deb());
  ASSERT_EQ(info.exit_code, 0) << info.out;
  EXPECT_THAT(info.out, HasSubstr(" Package: varnix\n"));
  EXPECT_THAT(info.out, HasSubstr(" Version: 1.05\n"));
  EXPECT_THAT(info.out, MatchesRegex(R"((.|\n)* Depends: [^\n]*libserialport0(.|\n)*)"));
}

TEST_F(Package, InstalledProgramsRunFromTheUnpackedTree) {
  const fs::path root = dir() / "root";
  const Shell unpack = shell("dpkg-deb -x " + deb() + " '" + root.string() + "'");
  ASSERT_EQ(unpack.exit_code, 0) << unpack.out;
  const Shell version = shell(quoted(root / "usr/bin/varnix") + " --version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("varnix 1.05"));
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
  EXPECT_EQ(shell(quoted(root / "usr/bin/varnix-board") + " --version").exit_code, 0);
  EXPECT_EQ(shell(quoted(root / "usr/bin/varnix-gang") + " --version").exit_code, 0);
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1/varnix.1.gz"));
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1/varnix-gang.1.gz"));

  // The examples are read and written where the user copied them to.
  const fs::path work = dir() / "work";
  fs::copy(root / "usr/share/doc/varnix/examples", work);
  const Shell write =
      shell("cd '" + work.string() + "' && printf '\\n' | '" + (root / "usr/bin/varnix").string() +
            "' FIRM.HEX --com2=sim --sim-flash=board.bin --clock=virtual -q");
  EXPECT_EQ(write.exit_code, 0) << write.out;
  EXPECT_THAT(write.out, HasSubstr("Записано: 2529 байт"));
  EXPECT_EQ(fs::file_size(work / "board.bin"), 65536U);
}

TEST_F(Package, ChangeLogStartsAtItsVersion) {
  const fs::path root = dir() / "root";
  ASSERT_EQ(shell("dpkg-deb -x " + deb() + " '" + root.string() + "'").exit_code, 0);
  const Shell log =
      shell("gzip -dc '" + (root / "usr/share/doc/varnix/changelog.gz").string() + "'");
  ASSERT_EQ(log.exit_code, 0) << log.out;
  EXPECT_THAT(log.out, ::testing::StartsWith("varnix (1.05) "));
}

// Errors and warnings fail; what lintian only informs of or is pedantic about
// is printed.
TEST_F(Package, LintianFindsNoErrorOrWarning) {
  if (shell("command -v lintian").exit_code != 0) GTEST_SKIP() << "lintian is not installed";
  const Shell lint = shell("lintian --fail-on error,warning --display-info --pedantic " + deb());
  EXPECT_EQ(lint.exit_code, 0) << lint.out;
  EXPECT_THAT(lint.out, Not(MatchesRegex(R"((.|\n)*(^|\n)[EW]: (.|\n)*)"))) << lint.out;
  if (!lint.out.empty()) std::cout << lint.out;
}

}  // namespace
}  // namespace varnix::install
