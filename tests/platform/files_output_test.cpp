// Output files that take their name whole or not at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/dos_files.h"
#include "tests/support/file_tools_posix.h"

namespace varnix::platform {
namespace {
namespace fs = std::filesystem;

using varnix::testing::file_bytes;
using varnix::testing::FileSizeLimit;
using varnix::testing::write_file;

// Checks that an output from create_output reaches its name only through commit_output. Each test
// has a fresh directory, ends its output by a commit, a discard or the end of the table, and then
// looks at the named file and, through others(), for temporaries left beside it. Where a failure
// is expected, the table gets a callback that gathers its messages in reports_, so their number
// and wording can be checked.
class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkdtemp puts the chosen name over the six X's.
    char pattern[] = "/tmp/varnix-output-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The directory's entries other than `except`: a temporary left behind shows here.
  std::vector<std::string> others(const std::string& except) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != except) names.push_back(name);
    }
    return names;
  }

  // True only when the whole block was taken. The count is cut to 16 bits, so a block above 65535
  // bytes would never compare equal.
  static bool write(FileTable& files, FileHandle handle, const std::string& bytes) {
    return files.write(handle, bytes.data(), static_cast<std::uint16_t>(bytes.size())) ==
           static_cast<std::int32_t>(bytes.size());
  }

  fs::path dir_;
  std::vector<std::string> reports_;
};

TEST_F(OutputFiles, TheNameHoldsTheOldFileUntilTheCommit) {
  FileTable files(dir_);
  // The old file is far longer than the new one: a commit that wrote over it in place, without
  // cutting it, would leave a tail behind.
  write_file(dir_ / "out.dmp", std::string(70000, 'o'));
  // The name differs in case from the file on disk, so the commit has to land on out.dmp and not
  // add an OUT.DMP, which others() would list.
  const FileHandle out = files.create_output("OUT.DMP");
  ASSERT_NE(out, no_file);
  ASSERT_EQ(files.write(out, "new", 3), 3);
  EXPECT_EQ(file_bytes(dir_ / "out.dmp").size(), 70000u);
  EXPECT_TRUE(files.commit_output(out));
  EXPECT_EQ(file_bytes(dir_ / "out.dmp"), "new");
  EXPECT_TRUE(others("out.dmp").empty());
}

TEST_F(OutputFiles, ADiscardedOrAbandonedOutputLeavesTheNameAsItWas) {
  write_file(dir_ / "out.dmp", "old");
  {
    FileTable files(dir_);
    const FileHandle out = files.create_output("out.dmp");
    ASSERT_EQ(files.write(out, "new", 3), 3);
    files.discard_output(out);
    EXPECT_EQ(file_bytes(dir_ / "out.dmp"), "old");
    EXPECT_TRUE(others("out.dmp").empty());
    // The handle is dropped, so the table's destructor at the end of this block has to remove the
    // temporary and leave the old file in place.
    files.create_output("out.dmp");  // the run ends without a commit
  }
  EXPECT_EQ(file_bytes(dir_ / "out.dmp"), "old");
  EXPECT_TRUE(others("out.dmp").empty());
}

TEST_F(OutputFiles, ALinkIsRefusedNeitherFollowedNorReplaced) {
  write_file(dir_ / "victim", "precious");
  // The link points at an existing file, so following it would damage victim and renaming over it
  // would lose the link. Both are checked below.
  fs::create_symlink(dir_ / "victim", dir_ / "out.dmp");
  FileTable files(dir_, [this](std::string_view m) { reports_.emplace_back(m); });
  EXPECT_EQ(files.create_output("out.dmp"), no_file);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "cannot open out.dmp: it is a symbolic link, which is not followed");
  EXPECT_EQ(file_bytes(dir_ / "victim"), "precious");
  EXPECT_TRUE(fs::is_symlink(dir_ / "out.dmp"));
}

TEST_F(OutputFiles, AFullFileSystemFailsTheWriteAndTheCommitWithItsReason) {
  FileTable files(dir_, [this](std::string_view m) { reports_.emplace_back(m); });
  write_file(dir_ / "out.dmp", "old");
  const FileHandle out = files.create_output("OUT.DMP");
  {
    // The limit is 40960 bytes. The first block of 32767 fits and leaves room for 8193, so the
    // second cannot go out whole.
    FileSizeLimit limit(40 * 1024);
    const std::string block(32767, 'x');
    EXPECT_TRUE(write(files, out, block));
    EXPECT_FALSE(write(files, out, block));
    EXPECT_FALSE(write(files, out, "more"));  // and so is every later one, said once
  }
  // The limit object is gone by now, so the refusal must come from the write that failed earlier.
  // Committing would put a cut-off file under the name.
  EXPECT_FALSE(files.commit_output(out));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].starts_with("cannot write OUT.DMP: ")) << reports_[0];
  EXPECT_NE(reports_[0].find("File too large"), std::string::npos) << reports_[0];
  EXPECT_EQ(file_bytes(dir_ / "out.dmp"), "old");
  EXPECT_TRUE(others("out.dmp").empty());
}

TEST_F(OutputFiles, NoOutputWhereTheNameIsADirectoryOrTheDirectoryIsMissing) {
  FileTable files(dir_, [this](std::string_view m) { reports_.emplace_back(m); });
  fs::create_directory(dir_ / "flash.dmp");
  EXPECT_EQ(files.create_output("flash.dmp"), no_file);
  // The missing directory is reported as such, and the output is not made in some other place.
  EXPECT_EQ(files.create_output("NODIR/OUT.dmp"), no_file);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0], "cannot open flash.dmp: it is a directory");
  EXPECT_NE(reports_[1].find("NODIR, a directory that does not exist"), std::string::npos)
      << reports_[1];
}

}  // namespace
}  // namespace varnix::platform
