// DOS-style names and handles on the host's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/dos_files.h"
#include "tests/support/temp_directory.h"
#include "tests/support/test_host.h"

namespace varnix::platform {
namespace {
namespace fs = std::filesystem;

// Runs DOS names and handles against real files in a temporary tree built afresh for each test.
// Names go through dos_resolve, either directly or inside a FileTable that takes them relative to
// work_; the table then hands out handles for reading, writing and seeking. Results are checked on
// the host's side, by reading the files back with standard streams. A handle is good until it is
// closed or its table is destroyed.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened also comes back as an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// root/work is the directory names are taken in; root/out sits beside it.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = varnix::testing::make_temp_directory("varnix-files");
    work_ = root_ / "work";
    write_file(work_ / "a.hex", ":00000001FF\n");
    write_file(work_ / "hexdata" / "prog.bin", "bin");
    write_file(root_ / "out" / "firm.hex", "firm");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Both sides of a comparison are made canonical, so "..", "." and a symbolic link above the
  // temporary directory make no difference. The weak form also accepts names whose last parts do
  // not exist yet.
  fs::path resolved(std::string_view name) {
    return fs::weakly_canonical(dos_resolve(name, work_));
  }

  fs::path root_;
  fs::path work_;
};

TEST_F(DosFiles, NamesAreFoundAsDosWouldFindThem) {
  struct Case {
    const char* name;
    fs::path expected;  // under root
  } cases[] = {
      {"A.HEX", "work/a.hex"},
      {"a.hex", "work/a.hex"},
      {"..\\OUT\\FIRM.HEX", "out/firm.hex"},
      {"D:HEXDATA\\PROG.BIN", "work/hexdata/prog.bin"},
      {"c:.\\HexData/Prog.Bin", "work/hexdata/prog.bin"},
      {"NEW.DMP", "work/NEW.DMP"},  // created as named
      {"HEXDATA\\NEW.BIN", "work/hexdata/NEW.BIN"},
      {"NOWHERE\\A.HEX", "work/NOWHERE/A.HEX"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolved(c.name), fs::weakly_canonical(root_ / c.expected)) << c.name;
}

TEST_F(DosFiles, ANameFromTheRootIsAbsoluteOnTheHost) {
  // The whole path is upper-cased, the temporary directory's own parts included, so every level
  // has to be matched without regard to case. The working directory passed below must play no
  // part.
  std::string upper = (root_ / "WORK" / "A.HEX").string();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  std::replace(upper.begin(), upper.end(), '/', '\\');
  EXPECT_EQ(dos_resolve("D:" + upper, "/elsewhere"), root_ / "work" / "a.hex");
}

#ifdef _WIN32
// A drive with its root is a path of the host's own, on that drive, even
// from a folder on another.
TEST_F(DosFiles, ADriveWithItsRootIsTheHostsPathOnWindows) {
  std::string upper = (root_ / "WORK" / "A.HEX").string();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  ASSERT_EQ(upper[1], ':') << upper;
  EXPECT_EQ(fs::weakly_canonical(dos_resolve(upper, "Z:/elsewhere")),
            fs::weakly_canonical(root_ / "work" / "a.hex"));
}
#endif

TEST_F(DosFiles, ExistsForFilesOnly) {
  FileTable files(work_);
  EXPECT_TRUE(files.exists("A.HEX"));
  EXPECT_TRUE(files.exists("D:HEXDATA\\PROG.BIN"));
  EXPECT_FALSE(files.exists("HEXDATA"));
  EXPECT_FALSE(files.exists("MISSING.HEX"));
  // The view is 7 characters long: "A.HEX", a NUL and "x". Cutting the name at the NUL would find
  // the existing a.hex.
  EXPECT_FALSE(files.exists(std::string_view("A.HEX\0x", 7)));
}

TEST_F(DosFiles, TextModeDropsCrAndEndsAt1AhWhateverTheReadSize) {
  // Both CRs before the second LF are dropped, and nothing from 1Ah on is returned.
  write_file(work_ / "t.hex", "line1\r\nline2\r\r\n\x1a:after the end\r\n");
  FileTable files(work_);
  // Small chunks split the text at awkward places. With chunk 1 the sixth byte is a lone CR: a
  // read returning 0 there would look like the end of the file, so it has to go on to the LF.
  for (std::uint16_t chunk : std::initializer_list<std::uint16_t>{1, 2, 3, 6, 7, 64}) {
    FileHandle handle = files.open("T.HEX", FileAccess::ReadOnly, FileMode::Text, false);
    ASSERT_NE(handle, no_file);
    std::string text;
    char buffer[64];
    for (std::int32_t n; (n = files.read(handle, buffer, chunk)) > 0;) {
      ASSERT_LE(n, chunk);
      text.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(text, "line1\nline2\n") << "chunk " << chunk;
    EXPECT_EQ(files.read(handle, buffer, chunk), 0);
    // Seeking back also lifts the end met at 1Ah. From offset 2 the file holds "ne1", CR, LF, so
    // four characters returned take five bytes of the file.
    files.seek(handle, 2);
    EXPECT_EQ(files.read(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "ne1\n");
    files.close(handle);
  }
}

TEST_F(DosFiles, BinaryModeKeepsEveryByte) {
  // The length is given because the bytes contain a NUL, which would otherwise end the string
  // after four.
  const std::string bytes("a\r\n\x1a\0z", 6);
  write_file(work_ / "b.bin", bytes);
  FileTable files(work_);
  FileHandle handle = files.open("B.BIN", FileAccess::ReadWrite, FileMode::Binary, false);
  char buffer[16];
  EXPECT_EQ(files.read(handle, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), bytes);
  EXPECT_EQ(files.read(handle, buffer, sizeof buffer), 0);
}

TEST_F(DosFiles, CreateTruncateWriteAndSeek) {
  FileTable files(work_);
  FileHandle handle = files.create("OUT.DMP");
  ASSERT_NE(handle, no_file);
  EXPECT_EQ(files.write(handle, "abcdef", 6), 6);
  // The offset counts from the start of the file: "XY" replaces "cd" and the rest stays.
  files.seek(handle, 2);
  EXPECT_EQ(files.write(handle, "XY", 2), 2);
  files.close(handle);
  EXPECT_EQ(file_bytes(work_ / "OUT.DMP"), "abXYef");
  // Not writable by others, whatever the umask.
  EXPECT_FALSE(varnix::testing::writable_by_others(work_ / "OUT.DMP"));

  // Open with truncate and create both empty an existing file, as named in any case.
  handle = files.open("out.dmp", FileAccess::ReadWrite, FileMode::Binary, true);
  ASSERT_NE(handle, no_file);
  files.close(handle);
  EXPECT_EQ(file_bytes(work_ / "OUT.DMP"), "");
  write_file(work_ / "a.hex", "old");
  // An existing a.hex is reused and emptied, not joined by a second file spelled A.HEX.
  files.close(files.create("A.HEX"));
  EXPECT_EQ(file_bytes(work_ / "a.hex"), "");
}

TEST_F(DosFiles, AWriteTakesAtMost32767Bytes) {
  FileTable files(work_);
  FileHandle handle = files.create("BIG.BIN");
  std::string data(40000, 'x');
  // An oversized write is cut short, not refused; the count returned tells the caller that 7233
  // bytes remain.
  EXPECT_EQ(files.write(handle, data.data(), 40000), 32767);
  files.close(handle);
  EXPECT_EQ(fs::file_size(work_ / "BIG.BIN"), 32767u);
}

TEST_F(DosFiles, OpeningFailsWithoutHarm) {
  FileTable files(work_);
  EXPECT_EQ(files.open("MISSING.HEX", FileAccess::ReadWrite, FileMode::Binary, false), no_file);
  EXPECT_EQ(files.open("HEXDATA", FileAccess::ReadOnly, FileMode::Binary, false), no_file);
  // A read-only opening that cuts the file would only destroy it.
  EXPECT_EQ(files.open("A.HEX", FileAccess::ReadOnly, FileMode::Binary, true), no_file);
  EXPECT_EQ(file_bytes(work_ / "a.hex"), ":00000001FF\n");
  // Creating a file does not create its missing directory.
  EXPECT_EQ(files.create("NOWHERE\\X.BIN"), no_file);
  // The superuser is not held back by permission bits, so the refusal can only be seen as an
  // ordinary user.
  if (!varnix::testing::runs_as_superuser()) {
    fs::permissions(work_ / "a.hex", fs::perms::owner_read);
    EXPECT_EQ(files.open("A.HEX", FileAccess::ReadWrite, FileMode::Binary, false), no_file);
    EXPECT_NE(files.open("A.HEX", FileAccess::ReadOnly, FileMode::Binary, false), no_file);
  }
}

TEST_F(DosFiles, BadHandlesAreErrors) {
  FileTable files(work_);
  FileHandle closed = files.open("A.HEX", FileAccess::ReadOnly, FileMode::Binary, false);
  ASSERT_GE(closed, 0);
  files.close(closed);
  char buffer[4];
  for (FileHandle handle : {no_file, FileHandle{0}, FileHandle{4}, closed, FileHandle{999}}) {
    EXPECT_LT(files.read(handle, buffer, sizeof buffer), 0) << handle;
    EXPECT_LT(files.write(handle, "x", 1), 0) << handle;
    // Seek and close report nothing here; on a bad handle, even one closed before, they must
    // simply return.
    files.seek(handle, 0);
    files.close(handle);
  }
}

std::size_t open_descriptors() {
  // Walking the directory opens a descriptor of its own, which is counted on every call and so
  // cancels out when two counts are compared.
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(DosFiles, TheTableClosesWhatIsStillOpen) {
  std::size_t before = open_descriptors();
  {
    FileTable files(work_);
    files.open("A.HEX", FileAccess::ReadOnly, FileMode::Text, false);
    files.create("NEW.BIN");
    // Each open handle holds one host descriptor. Neither is closed by hand, so the count can only
    // fall back when the table is destroyed at the end of the block.
    EXPECT_EQ(open_descriptors(), before + 2);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace varnix::platform
