// `cmake --install` into a prefix of the test's own: the programs, the
// manual pages (compressed), the README and docs/, the examples, the licence and the
// change log, in their places, and the installed program runs.

#include <gmock/gmock.h>

#include "tests/install/shell.h"

namespace varnix::install {
namespace {

namespace fs = std::filesystem;

class Install : public TempDirTest {};

TEST_F(Install, PutsEveryFileInItsPlace) {
  const fs::path prefix = dir() / "usr";
  const Shell install =
      shell("cmake --install '" + build_dir().string() + "' --prefix '" + prefix.string() + "'");
  ASSERT_EQ(install.exit_code, 0) << install.out;
  for (const char* file : {"bin/varnix",
                           "bin/varnix-board",
                           "bin/varnix-gang",
                           "share/man/man1/varnix.1.gz",
                           "share/man/man1/varnix-board.1.gz",
                           "share/man/man1/varnix-gang.1.gz",
                           "share/doc/varnix/README.md",
                           "share/doc/varnix/docs/user-guide.md",
                           "share/doc/varnix/docs/production-lines.md",
                           "share/doc/varnix/docs/performance.md",
                           "share/doc/varnix/docs/internals.md",
                           "share/doc/varnix/docs/station-page.png",
                           "share/doc/varnix/copyright",
                           "share/doc/varnix/changelog.gz",
                           "share/doc/varnix/examples/FIRM.HEX",
                           "share/doc/varnix/examples/qorvinp.bin",
                           "share/doc/varnix/examples/station.toml",
                           "share/doc/varnix/examples/yield.jq",
                           "share/man/man5/varnix-profile.5.gz",
                           "share/varnix/record.schema.json"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " missing\n" << install.out;
  }
  const fs::path source(VARNIX_SOURCE_DIR);
  // Whatever docs/ holds, pages and pictures of any kind: the README links them.
  for (const auto& entry : fs::directory_iterator(source / "docs")) {
    const fs::path installed = prefix / "share/doc/varnix/docs" / entry.path().filename();
    EXPECT_TRUE(fs::is_regular_file(installed)) << installed << " missing";
  }
  for (const char* page : {"man1/varnix.1", "man1/varnix-board.1", "man5/varnix-profile.5"}) {
    const std::string installed = (prefix / "share/man" / page).string() + ".gz";
    const Shell unpacked = shell("gzip -dc '" + installed + "'");
    EXPECT_EQ(unpacked.out, slurp(source / "man" / fs::path(page).filename())) << page;
  }
  EXPECT_EQ(slurp(prefix / "share/doc/varnix/examples/FIRM.HEX"),
            slurp(source / "examples/FIRM.HEX"));

  // The example profile runs as installed, from a folder of the user's own,
  // against simulated boards.
  const fs::path work = dir() / "work";
  fs::create_directory(work);
  const Shell example =
      shell("cd " + quoted(work) + " && echo | " + quoted(prefix / "bin/varnix-gang") +
            " --profile=" + quoted(prefix / "share/doc/varnix/examples/station.toml") +
            " --port=A1=sim:a1.bin --port=A2=sim:a2.bin --clock=virtual -q");
  EXPECT_EQ(example.exit_code, 0) << example.out;
  EXPECT_THAT(example.out, ::testing::HasSubstr("Запрограммировано плат: 2 из 2"));

  const Shell installed = shell(quoted(prefix / "bin/varnix") + " --version");
  const Shell built = shell("'" VARNIX_BINARY "' --version");
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.out, built.out);
}

// Nothing of the tests goes into an installation.
TEST_F(Install, InstallsNoTestProgram) {
  const fs::path prefix = dir() / "usr";
  ASSERT_EQ(
      shell("cmake --install '" + build_dir().string() + "' --prefix '" + prefix.string() + "'")
          .exit_code,
      0);
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(prefix / "bin"))
    programs.push_back(entry.path().filename().string());
  EXPECT_THAT(programs, ::testing::UnorderedElementsAre("varnix", "varnix-board", "varnix-gang"));
}

}  // namespace
}  // namespace varnix::install

namespace varnix::install {
namespace {

// Without the tests the build asks for no GoogleTest: configuring succeeds
// with the package hidden from CMake.
TEST_F(Install, BuildsWithoutGoogleTestWhenTheTestsAreOff) {
  const Shell configure = shell("cmake -S '" VARNIX_SOURCE_DIR "' -B '" + (dir() / "b").string() +
                                "' -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
  EXPECT_EQ(configure.exit_code, 0) << configure.out;
  const Shell with_tests = shell("cmake -S '" VARNIX_SOURCE_DIR "' -B '" + (dir() / "t").string() +
                                 "' -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
  EXPECT_NE(with_tests.exit_code, 0) << "the tests need GoogleTest, and say so";
}

// nlohmann-json is needed, and the error names the package that gives it:
// no program is left out of the build with only a warning.
TEST_F(Install, ConfiguringWithoutNlohmannJsonFailsNamingThePackage) {
  const Shell configure =
      shell("cmake -S '" VARNIX_SOURCE_DIR "' -B '" + (dir() / "b").string() +
            "' -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON");
  EXPECT_NE(configure.exit_code, 0) << configure.out;
  EXPECT_THAT(configure.out, ::testing::HasSubstr("nlohmann-json3-dev"));
}

}  // namespace
}  // namespace varnix::install
