// varnix --profile: one board's run of a station's job, the files held to
// their hashes and the job locked against the command line.

#include <nlohmann/json.hpp>

#include "platform/host/sha256.h"
#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Writes a station profile in TOML, runs varnix with it on the simulated board and checks the
// FLASH, the run record and stderr. The hashes are taken from the files on disk at run time, so a
// test decides through one argument whether the input's hash fits. Two tests let the job run; the
// last expects a refusal that leaves the board blank.
class VarnixProfile : public E2eTest {
 protected:
  std::string sha256_of(std::string_view name) const {
    const Bytes bytes = read(name);
    return platform::sha256_hex(bytes.data(), bytes.size());
  }
  // The loader's hash is right in every profile, so only image_hash can be the one that differs.
  // The text of extra lands after [options]; it has to open a table of its own, or its keys would
  // belong to the options.
  std::string write_profile(const std::string& image_hash, const std::string& extra = "") const {
    const std::string text =
        "product = \"KVX-7\"\nwork_order = \"WO-113\"\noperator = \"Petrov\"\n"
        "report = \"run.jsonl\"\n[loader]\nfile = \"qorvinp.bin\"\nsha256 = \"" +
        sha256_of("qorvinp.bin") + "\"\n[[input]]\nfile = \"FIRM.HEX\"\nsha256 = \"" + image_hash +
        "\"\n[options]\nverify = true\n" + extra;
    write("station.toml", Bytes(text.begin(), text.end()));
    return "--profile=" + path("station.toml").string();
  }
  nlohmann::json record() const {
    const Bytes bytes = read("run.jsonl");
    // The whole file is parsed as one JSON value, so this works for a single record; a second line
    // would make parse throw.
    return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(VarnixProfile, RunsTheJobWithItsTextsInTheRecord) {
  const RunResult r = run_sim({write_profile(sha256_of("FIRM.HEX"))});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  const nlohmann::json json = record();
  EXPECT_EQ(json["product"], "KVX-7");
  EXPECT_EQ(json["work_order"], "WO-113");
  EXPECT_EQ(json["operator"], "Petrov");
  EXPECT_EQ(json["verify"]["completed"], true);
}

TEST_F(VarnixProfile, ItsSerialTableGivesTheBoardItsNumber) {
  const std::string serial =
      "[serial]\nformat = \"be16\"\naddress = 0xF000\nstart = 0x1234\nstate = \"sn.state\"\n";
  const RunResult r = run_sim({write_profile(sha256_of("FIRM.HEX"), serial)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 1234h as be16 puts the high byte first, 12h at F000h and 34h at F001h; the record gives the
  // same number in decimal, 4660.
  EXPECT_EQ(board_flash()[0xF000], 0x12);
  EXPECT_EQ(board_flash()[0xF001], 0x34);
  EXPECT_EQ(record()["serial"], "4660");
  EXPECT_TRUE(exists("sn.state.log"));
}

TEST_F(VarnixProfile, AHashThatDiffersOrAFileAddedEndsBeforeTheResetBox) {
  const std::string wrong(64, 'f');
  struct Case {
    std::string hash;
    std::vector<std::string> more;
    std::string said;
  };
  const Case cases[] = {
      {wrong,
       {},
       "station.toml:10: input.sha256: " + path("FIRM.HEX").string() + ": SHA-256 expected " +
           wrong + ", found " + sha256_of("FIRM.HEX")},
      {sha256_of("FIRM.HEX"), {"qorvinp.bin,C000"}, "qorvinp.bin,C000: an input file"},
      {sha256_of("FIRM.HEX"),
       {"--unlock", "--operator=ask"},
       "only varnix-gang asks for the operator's name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{write_profile(c.hash)};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_THAT(r.out, Not(HasSubstr("RESET")));
    EXPECT_EQ(board_flash(), blank_image());
  }
}

}  // namespace
}  // namespace varnix::e2e
