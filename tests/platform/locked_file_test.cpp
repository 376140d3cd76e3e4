// SHA-256 from the system's library, and a file read once: every later read
// takes those bytes, whatever the disk holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/dos_files.h"
#include "platform/host/locked_file.h"
#include "platform/host/sha256.h"
#include "tests/support/temp_directory.h"

namespace varnix::platform {
namespace {
namespace fs = std::filesystem;

// Hashes the characters as raw bytes with an explicit length, so a zero byte or a 1Ah in the text
// would count like any other.
std::string hash_of(const std::string& text) {
  return sha256_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// caller's next step. Binary mode keeps CR LF and 1Ah as given on every host; trunc lets a second
// call replace the file.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// FIPS 180-2's examples, and a length past one block.
TEST(Sha256, GivesTheStandardDigests) {
  EXPECT_EQ(hash_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: with the 80h marker and the 8-byte length they come to 65, so the padding spills
  // into a second 64-byte block.
  EXPECT_EQ(hash_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Exactly 15625 full blocks, which leaves the padding a block of its own.
  EXPECT_EQ(hash_of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, TakesTypedDigitsInEitherCaseAndNothingElse) {
  const std::string digest = hash_of("abc");
  std::string upper = digest;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(sha256_text(upper), digest);
  EXPECT_EQ(sha256_text(digest), digest);
  // 63 digits, then 65, then 64 with one that is not hexadecimal: length and alphabet are each
  // refused on their own.
  EXPECT_EQ(sha256_text(digest.substr(1)), std::nullopt);
  EXPECT_EQ(sha256_text(digest + "0"), std::nullopt);
  EXPECT_EQ(sha256_text("g" + digest.substr(1)), std::nullopt);
  EXPECT_EQ(sha256_text(""), std::nullopt);
}

class LockedFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = varnix::testing::make_temp_directory("varnix-locked"); }
  // Runs after a failed ASSERT too, so the directory goes either way.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LockedFiles, KeepNameAsGivenAbsolutePathSizeAndHash) {
  write_file(dir_ / "prod.hex", "line1\r\n\x1a");
  LockedFile file;
  std::string error;
  // The name differs in case from the file on disk: `name` keeps the caller's spelling, `path`
  // takes the disk's.
  ASSERT_TRUE(lock_file("PROD.HEX", dir_, file, error)) << error;
  EXPECT_EQ(file.name, "PROD.HEX");
  EXPECT_EQ(file.path, (dir_ / "prod.hex").lexically_normal());
  EXPECT_TRUE(file.path.is_absolute());
  EXPECT_EQ(file.size(), 8U);
  EXPECT_EQ(file.sha256, hash_of("line1\r\n\x1a"));
  EXPECT_EQ(sha256_on_disk(file.path), file.sha256);
}

TEST_F(LockedFiles, AMissingFileOrADirectoryIsNoLockWithTheReason) {
  fs::create_directory(dir_ / "sub");
  LockedFile file;
  std::string error;
  EXPECT_FALSE(lock_file("none.bin", dir_, file, error));
  // Only the prefix is compared; the reason after it is left open.
  EXPECT_EQ(error.rfind("none.bin: ", 0), 0U) << error;
  // `error` still holds the first message here, so the exact match below also shows that it is
  // replaced, not appended to.
  EXPECT_FALSE(lock_file("sub", dir_, file, error));
  EXPECT_EQ(error, "sub: not a regular file");
}

// Text and binary reads, the size and a seek all take the held bytes, under
// any spelling of the name; the disk's new bytes and a removed file change
// nothing for the run.
TEST_F(LockedFiles, AHeldFileIsReadFromItsCopyWhateverTheDiskSays) {
  write_file(dir_ / "prod.hex", "one\r\ntwo\r\n\x1atail");
  LockedFile file;
  std::string error;
  ASSERT_TRUE(lock_file("prod.hex", dir_, file, error)) << error;
  FileTable files(dir_);
  files.hold(file.path, file.bytes);
  // Overwritten before any open, so a read that went to the disk would show the new text.
  write_file(dir_ / "prod.hex", "something else entirely");
  const auto whole = [&](FileMode mode) {
    const FileHandle handle = files.open("./PROD.HEX", FileAccess::ReadOnly, mode, false);
    std::string text;
    // Small enough to need several reads; the second CR LF lies at offsets 8 and 9, across a
    // three-byte boundary.
    char buffer[3];
    for (std::int32_t n; (n = files.read(handle, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    // Offset 5 counts raw bytes, past "one" CR LF, in both modes; counted in translated text it
    // would land on "wo". It also has to work after the end was reached, which in text mode is the
    // 1Ah at offset 10.
    files.seek(handle, 5);
    const std::int32_t n = files.read(handle, buffer, 3);
    // A failed read's negative count would turn into a huge length, so it is taken as 0.
    text += "|" + std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    text += "|" + std::to_string(files.size(handle));
    files.close(handle);
    return text;
  };
  EXPECT_EQ(whole(FileMode::Text), "one\ntwo\n|two|15");
  EXPECT_EQ(whole(FileMode::Binary), "one\r\ntwo\r\n\x1atail|two|15");
  fs::remove(dir_ / "prod.hex");
  EXPECT_TRUE(files.exists("prod.hex"));
  const FileHandle handle = files.open("prod.hex", FileAccess::ReadOnly, FileMode::Binary, false);
  // Fatal, so that the -1 expected from the write comes from a handle that did open.
  ASSERT_NE(handle, no_file);
  // A held file is the run's input: nothing writes to it.
  EXPECT_EQ(files.write(handle, "x", 1), -1);
}

}  // namespace
}  // namespace varnix::platform
