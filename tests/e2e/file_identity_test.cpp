// Every input file and the loader are read once, before the link: the record
// names each as given, where it was found, its size and SHA-256, whichever
// way the run ends, and --lock holds a file to the hash it must have.

#include <nlohmann/json.hpp>

#include "platform/host/sha256.h"
#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Expected sizes and hashes are computed from the files in the test's directory at run time, so a
// changed firmware or loader file needs no new constants here.
class FileIdentity : public E2eTest {
 protected:
  // Works only after a run that was given --report=run.json. Text that is not valid JSON makes
  // parse throw, which fails the test.
  nlohmann::json record() const {
    const Bytes bytes = read("run.json");
    return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
  }
  std::string sha256_of(std::string_view name) const {
    const Bytes bytes = read(name);
    return platform::sha256_hex(bytes.data(), bytes.size());
  }
  // The name as typed and the file on disk are separate because they can differ: "firm.hex" is
  // recorded as given, while path, size and hash come from FIRM.HEX. Tests compare the whole
  // object, so an extra key in the record fails them too.
  nlohmann::json identity(std::string_view given, std::string_view on_disk,
                          std::string_view role) const {
    return {{"name", given},
            {"size", read(on_disk).size()},
            {"path", path(on_disk).string()},
            {"sha256", sha256_of(on_disk)},
            {"role", role}};
  }
};

TEST_F(FileIdentity, TheRecordNamesEachFileAsGivenWithItsPathSizeAndHash) {
  write("table.bin", Bytes{1, 2, 3});
  const RunResult r = run_sim({"firm.hex", "table.bin,C000", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json files = record()["files"];
  // Two inputs plus the loader, which comes last although no argument names it. The assertion must
  // stop the test here, since indexing a const JSON array past its end is undefined.
  ASSERT_EQ(files.size(), 3U) << files;
  EXPECT_EQ(files[0], identity("firm.hex", "FIRM.HEX", "input"));
  // The address after the comma, C000, is not part of the recorded name.
  EXPECT_EQ(files[1], identity("table.bin", "table.bin", "input"));
  EXPECT_EQ(files[2], identity("qorvinp.bin", "qorvinp.bin", "loader"));
}

TEST_F(FileIdentity, ARunThatFailsInTheProbeStillHasTheHashes) {
  const RunResult r = run_sim({"FIRM.HEX", "--sim-fault=silent", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const nlohmann::json files = record()["files"];
  ASSERT_EQ(files.size(), 2U) << files;
  EXPECT_EQ(files[0]["sha256"], sha256_of("FIRM.HEX"));
  EXPECT_EQ(files[1]["sha256"], sha256_of("qorvinp.bin"));
}

TEST_F(FileIdentity, ALockThatHoldsLetsTheRunGoOn) {
  // Each lock binds to the argument just before it, so the second one covers the loader named by
  // -s.
  const RunResult r = run_sim({"FIRM.HEX", "--lock=" + sha256_of("FIRM.HEX"), "-sqorvinp.bin",
                               "--lock=" + sha256_of("qorvinp.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
}

// A lock that does not hold ends the run with 2 before the reset box, with
// both hashes, and the board is never touched.
TEST_F(FileIdentity, ALockThatDoesNotHoldEndsTheRunBeforeTheResetBox) {
  // A well-formed hash of another file, so the run fails on the comparison and not on the value's
  // syntax.
  const std::string wrong = sha256_of("qorvinp.bin");
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  const Case cases[] = {
      {{"FIRM.HEX", "--lock=" + wrong}, "FIRM.HEX"},
      {{"FIRM.HEX", "-sqorvinp.bin,0", "--lock=" + sha256_of("FIRM.HEX")}, "qorvinp.bin"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--report=run.json");
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // Each case locks its file to the other file's hash, so the expected value is the loader's for
    // FIRM.HEX and FIRM.HEX's for the loader.
    const std::string expected = c.file == "FIRM.HEX" ? wrong : sha256_of("FIRM.HEX");
    EXPECT_THAT(r.err, HasSubstr("--lock: " + c.file + ": SHA-256 expected " + expected +
                                 ", found " + sha256_of(c.file)));
    EXPECT_THAT(r.out, Not(HasSubstr("RESET")));
    EXPECT_EQ(board_flash(), blank_image());
    // The record is written even when a lock ends the run.
    EXPECT_EQ(record()["exit_code"], 2);
  }
}

TEST_F(FileIdentity, ALockNeedsAFileBeforeItAndAWholeHash) {
  const std::string hash = sha256_of("FIRM.HEX");
  // In turn: no file yet, another option in between, 62 digits left after substr(2) drops two of
  // 64, and no value.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--lock=" + hash, "FIRM.HEX"}, "--lock: goes right after the file it locks"},
      {{"FIRM.HEX", "-y5", "--lock=" + hash}, "--lock: goes right after the file it locks"},
      {{"FIRM.HEX", "--lock=" + hash.substr(2)}, "expected a SHA-256 of 64 hexadecimal digits"},
      {{"FIRM.HEX", "--lock"}, "--lock: needs a value"},
  };
  for (const auto& [args, words] : cases) {
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(words));
  }
}

}  // namespace
}  // namespace varnix::e2e
