// The image locked for the gang's session: read and hashed once at the
// start, programmed from that copy in every round whatever the disk holds
// later, and held to the hash that --lock gives.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/host/sha256.h"
#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the gang program on two simulated boards and checks which image ends up in their flash and
// which hashes it reports. A test builds its command line with with_boards, then either hands over
// its keys at once through run or feeds them through a pipe between start and finish. The outcome
// is read from the exit code, the printed text, the flash files and the records in runs.jsonl.
constexpr int boards = 2;
// Another image under the same name: four bytes at 0000h.
const std::string other_hex = ":0400000001020304F2\n:00000001FF\n";

class LockedImage : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  static std::string flash_name(int board) { return "b" + std::to_string(board) + ".bin"; }

  // Ports go first and the clock last, so the caller's arguments keep their own order in between;
  // that matters for an option tied to the file before it.
  std::vector<std::string> with_boards(std::vector<std::string> args) const {
    std::vector<std::string> all;
    for (int board = 1; board <= boards; ++board) all.push_back("--port=sim:" + flash_name(board));
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--clock=virtual");
    return all;
  }

  // A flash file shorter than the image is padded with FF and a longer one is cut, so the result
  // compares directly with what hex_image gives.
  Image flash_of(int board) const {
    const Bytes bytes = read(flash_name(board));
    Image image;
    image.fill(0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image;
  }

  std::string sha256_of(std::string_view name) const {
    const Bytes bytes = read(name);
    return platform::sha256_hex(bytes.data(), bytes.size());
  }

  // parse throws on a malformed line, which fails the test; a report that does not exist gives an
  // empty list.
  std::vector<nlohmann::json> records() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // Gives up silently after 1000 waits of 10 ms, about 10 seconds; the caller's next assertions
  // then show the failure.
  void wait_for(std::string_view text) const {
    for (int i = 0; i < 1000 && output_so_far().find(text) == std::string::npos; ++i)
      ::usleep(10'000);
  }
};

TEST_F(LockedImage, AFileOverwrittenBetweenRoundsIsNotProgrammedAndIsSaid) {
  // Image and hash are taken before the start, because FIRM.HEX is overwritten further down.
  const Image original = hex_image("FIRM.HEX");
  const std::string locked = sha256_of("FIRM.HEX");
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  const pid_t pid =
      start(with_boards({"--repeat", "--report=+runs.jsonl", "firm.hex", "-q"}), keys[0]);
  ::close(keys[0]);
  ASSERT_EQ(::write(keys[1], "\n", 1), 1);
  // This prompt shows that round one is over, so the changes below fall between the rounds.
  wait_for("Следующие платы");
  for (int board = 1; board <= boards; ++board) {
    ASSERT_EQ(flash_of(board), original) << board;
    // Blanking the flash makes round two prove itself: without it the image left by round one
    // would pass the final check.
    write(flash_name(board), Bytes(65536, 0xFF));
  }
  write("FIRM.HEX", Bytes(other_hex.begin(), other_hex.end()));
  // The newline starts round two and q ends the session after it.
  ASSERT_EQ(::write(keys[1], "\nq", 2), 2);
  ::close(keys[1]);
  const RunResult r = finish(pid);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (int board = 1; board <= boards; ++board) EXPECT_EQ(flash_of(board), original) << board;
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: firm.hex changed on disk; this session keeps "
                               "programming the copy it locked at the start, sha256 " +
                               locked + "\n"));
  const auto lines = records();
  // Two rounds of two boards give four records, and those of round two must still carry the locked
  // hash.
  ASSERT_EQ(lines.size(), 2U * boards);
  for (const nlohmann::json& record : lines) {
    ASSERT_EQ(record["files"].size(), 2U) << record;
    // The name stays as typed, in lower case, while the path gives the file's spelling on disk.
    EXPECT_EQ(record["files"][0]["name"], "firm.hex");
    EXPECT_EQ(record["files"][0]["path"], path("FIRM.HEX").string());
    EXPECT_EQ(record["files"][0]["sha256"], locked);
    EXPECT_EQ(record["files"][1]["role"], "loader");
    EXPECT_EQ(record["files"][1]["sha256"], sha256_of("qorvinp.bin"));
  }
}

TEST_F(LockedImage, AFileThatIsNotTheLockedOneTouchesNoBoard) {
  // 64 hex digits have the form of a SHA-256, so the refusal comes from the mismatch and not from
  // the syntax.
  const std::string wrong(64, 'a');
  const RunResult r = run(with_boards({"FIRM.HEX", "--lock=" + wrong, "-q"}), "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: --lock: FIRM.HEX: SHA-256 expected " + wrong +
                               ", found " + sha256_of("FIRM.HEX")));
  EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте")));
  // The flash file's absence is the sign that board 1 was not touched.
  EXPECT_FALSE(exists(flash_name(1)));
}

TEST_F(LockedImage, TheLockedFilesAreTheOnesEveryRunPrograms) {
  // Each --lock stands right after the file whose hash it gives: first the image, then the loader.
  const RunResult r =
      run(with_boards({"FIRM.HEX", "--lock=" + sha256_of("FIRM.HEX"), "-sqorvinp.bin",
                       "--lock=" + sha256_of("qorvinp.bin"), "--report=+runs.jsonl", "-q"}),
          "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (int board = 1; board <= boards; ++board) EXPECT_EQ(flash_of(board), hex_image("FIRM.HEX"));
  EXPECT_EQ(records().front()["files"][1]["name"], "qorvinp.bin");
}

TEST_F(LockedImage, AMissingLoaderEndsTheGangBeforeAnyBoard) {
  const RunResult r = run(with_boards({"FIRM.HEX", "-snone.bin", "-q"}), "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  // VARNIX's own reader finds it missing before the image is read.
  EXPECT_THAT(r.err,
              HasSubstr("varnix-gang: VARNIX's command line would end every board's run "
                        "before anything is done (\"Файл загрузчика none.bin не найден!\")"));
  EXPECT_FALSE(exists(flash_name(1)));
}

}  // namespace
}  // namespace varnix::e2e
