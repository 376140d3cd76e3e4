// The output rule in one place: what is refused, and how each kind of name
// is written.

#include "platform/host/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/file_tools_posix.h"
#include "tests/support/temp_directory.h"
#include "tests/support/test_host.h"

namespace varnix::platform {
namespace {
namespace fs = std::filesystem;

using varnix::testing::file_bytes;
using varnix::testing::FileSizeLimit;
using varnix::testing::write_file;

// Gives each test a fresh directory, so that entries() can show stray files and permissions can be
// changed without touching anything else.
class OutputRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = varnix::testing::make_temp_directory("varnix-rule"); }
  void TearDown() override {
    // Entries can be removed only from a directory its owner may write, and one test takes that
    // permission away.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Counts hidden names too, since directory_iterator leaves out only "." and "..", so a temporary
  // file left beside an output shows up here.
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(OutputRuleTest, RefusesWhatIsNoFileToWriteAndTakesTheRest) {
  write_file(dir_ / "file", "x");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  ASSERT_TRUE(varnix::testing::make_fifo(dir_ / "fifo"));
  // The second member of OutputName asks for an append. A link is refused with or without it, even
  // though its target could be written. "/dev/stdout" passes although it is commonly a link
  // itself, so descriptor names must be recognised before the link rule applies. The cases for
  // descriptor 97 need that number to be unused in the test process.
  struct Case {
    OutputName name;
    std::string refusal;  // "" when it may be written
  } cases[] = {
      {{dir_ / "file"}, ""},
      {{dir_ / "new"}, ""},
      {{dir_ / "fifo"}, ""},
      {{dir_ / "file", true}, ""},
      {{"/dev/stdout"}, ""},
      {{{}, false, true}, ""},
      {{dir_ / "link"}, "is a symbolic link, which is not followed"},
      {{dir_ / "link", true}, "is a symbolic link, which is not followed"},
      {{dir_ / "sub"}, "is a directory"},
      {{dir_ / "nodir" / "x"},
       "lies in " + (dir_ / "nodir").string() + ", a directory that does not exist"},
      {{dir_ / "file" / "x"}, "lies in " + (dir_ / "file").string() + ", which is not a directory"},
      {{"/dev/fd/97"}, "is descriptor 97, which is not open"},
      {{"/proc/self/fd/97"}, "is descriptor 97, which is not open"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_refusal(c.name), c.refusal) << c.name.path;
  }
}

TEST_F(OutputRuleTest, ADirectoryThatCannotBeWrittenIsRefused) {
  if (varnix::testing::runs_as_superuser()) GTEST_SKIP() << "permissions do not stop root";
  // Read and search permission stay, so the lookup of "new" still works and the missing write
  // permission is the one reason left to refuse.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(
      output_refusal({dir_ / "new"}),
      "lies in " + dir_.string() + ", a directory that cannot be written (Permission denied)");
}

TEST_F(OutputRuleTest, AShortAppendIsCutBackToTheOldLength) {
  // The old content is 101 bytes, so under the limit of 300 only 199 of the 400 new bytes fit
  // before the write fails. The commit then has to cut the file back to 101 bytes, or half a line
  // would stay in the log.
  const std::string old_lines = std::string(100, 'o') + "\n";
  write_file(dir_ / "runs.jsonl", old_lines);
  OutputWriter out({dir_ / "runs.jsonl", true}, "the log");
  std::string error;
  ASSERT_TRUE(out.open(error)) << error;
  const std::string line(400, 'n');
  ASSERT_TRUE(out.write(line.data(), line.size()));  // kept for the one write
  {
    // The block confines the limit to the commit.
    const FileSizeLimit limit(300);
    EXPECT_FALSE(out.commit(error));
  }
  EXPECT_EQ(error, "cannot write the log: File too large");
  EXPECT_EQ(file_bytes(dir_ / "runs.jsonl"), old_lines);
}

TEST_F(OutputRuleTest, AnAppendGoesOutWholeAtTheCommit) {
  write_file(dir_ / "runs.jsonl", "one\n");
  OutputWriter out({dir_ / "runs.jsonl", true}, "the log");
  std::string error;
  ASSERT_TRUE(out.open(error)) << error;
  ASSERT_TRUE(out.write("tw", 2));
  ASSERT_TRUE(out.write("o\n", 2));
  // Half a line is never visible in the file: both pieces stay in memory until the commit.
  EXPECT_EQ(file_bytes(dir_ / "runs.jsonl"), "one\n");
  ASSERT_TRUE(out.commit(error)) << error;
  EXPECT_EQ(file_bytes(dir_ / "runs.jsonl"), "one\ntwo\n");
}

TEST_F(OutputRuleTest, AReplacedFileTakesItsNameOnlyAtTheCommit) {
  write_file(dir_ / "out", "old");
  {
    // Destroying the writer without a commit has to leave the old content and also clear away
    // whatever it wrote beside the name, hence the count of one entry.
    OutputWriter discarded({dir_ / "out"}, "out");
    std::string error;
    ASSERT_TRUE(discarded.open(error)) << error;
    ASSERT_TRUE(discarded.write("new", 3));
  }  // never committed
  EXPECT_EQ(file_bytes(dir_ / "out"), "old");
  EXPECT_EQ(entries(), 1u);
  OutputWriter out({dir_ / "out"}, "out");
  std::string error;
  ASSERT_TRUE(out.open(error)) << error;
  ASSERT_TRUE(out.write("new", 3));
  EXPECT_EQ(file_bytes(dir_ / "out"), "old");
  ASSERT_TRUE(out.commit(error)) << error;
  EXPECT_EQ(file_bytes(dir_ / "out"), "new");
  // Still one entry: the new file has taken over the name and left no second file behind.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputRuleTest, AFifoThatNobodyReadsFailsAtOnce) {
  ASSERT_TRUE(varnix::testing::make_fifo(dir_ / "fifo"));
  OutputWriter out({dir_ / "fifo"}, "the trace file fifo");
  std::string error;
  // A plain blocking open for writing would wait here until a reader came, so the open has to
  // detect the missing reader and return.
  EXPECT_FALSE(out.open(error));
  EXPECT_EQ(error, "cannot open the trace file fifo: no process has the FIFO open for reading");
  // The FIFO must survive the failure as a FIFO, not be replaced by a regular file.
  EXPECT_EQ(fs::status(dir_ / "fifo").type(), fs::file_type::fifo);
}

// A reader that holds its end and takes nothing: the write gives up after
// its wait with the reason, through a FIFO by name and a held pipe alike,
// instead of holding the run for as long as the reader sleeps.
TEST_F(OutputRuleTest, AnOutputWhoseReaderTakesNothingFailsAfterItsWait) {
  ASSERT_TRUE(varnix::testing::make_fifo(dir_ / "fifo"));
  // O_NONBLOCK lets the read end open before there is a writer. The descriptor is held but never
  // read from, so the writer's open succeeds and its bytes pile up.
  const int fifo_reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);
  int ends[2];
  ASSERT_TRUE(varnix::testing::make_pipe(ends));
  const OutputName names[] = {{dir_ / "fifo"}, {"/dev/fd/" + std::to_string(ends[1])}};
  // Far more than a pipe holds by default (64 KiB on Linux), so the write fills the buffer and
  // then stalls.
  const std::string megabyte(1 << 20, 'x');
  for (const OutputName& name : names) {
    OutputWriter out(name, "the trace");
    // Keeps the test short and sets the figure expected in the failure text.
    out.wait_at_most(std::chrono::milliseconds(200));
    std::string error;
    ASSERT_TRUE(out.open(error)) << error;
    EXPECT_FALSE(out.write(megabyte.data(), megabyte.size())) << name.path;
    EXPECT_EQ(out.failure(), "cannot write the trace: it took nothing for 200 ms") << name.path;
    // The failure sticks: a commit after a failed write must not report success.
    EXPECT_FALSE(out.commit(error));
  }
  varnix::testing::close_descriptor(ends[0]);
  varnix::testing::close_descriptor(ends[1]);
  ::close(fifo_reader);
}

// A descriptor named by its /dev name is written where it stands: a pipe
// here, whose reader gets the bytes; nothing is made or replaced.
TEST_F(OutputRuleTest, ANamedDescriptorIsWrittenInPlace) {
  int ends[2];
  ASSERT_TRUE(varnix::testing::make_pipe(ends));
  const OutputName name{"/dev/fd/" + std::to_string(ends[1])};
  // In place means no temporary file and no rename, neither of which could reach a pipe.
  EXPECT_EQ(output_way(name), OutputWay::InPlace);
  {
    OutputWriter out(name, "the record");
    std::string error;
    ASSERT_TRUE(out.open(error)) << error;
    ASSERT_TRUE(out.write("line\n", 5));
    ASSERT_TRUE(out.commit(error)) << error;
  }
  // The reader sees the end of the data only when no write end is open, so this one must be closed
  // before read_to_end or that call would wait for more. The writer has already gone with its
  // block.
  varnix::testing::close_descriptor(ends[1]);
  EXPECT_EQ(varnix::testing::read_to_end(ends[0]), "line\n");
  varnix::testing::close_descriptor(ends[0]);
}

TEST_F(OutputRuleTest, ANamedDescriptorIsTheFileItHolds) {
  write_file(dir_ / "input", "x");
  const int fd = ::open((dir_ / "input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A descriptor's name and the path of the file it holds give the same identity, so one file
  // reached by two names can be recognised. Read access is enough for that.
  EXPECT_EQ(output_identity({"/dev/fd/" + std::to_string(fd)}), file_identity(dir_ / "input"));
  ::close(fd);
  // A file that does not exist yet has no identity to compare.
  EXPECT_EQ(output_identity({dir_ / "missing"}), std::nullopt);
}

}  // namespace
}  // namespace varnix::platform
