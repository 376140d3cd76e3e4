// A board's own serial number in a single run: taken from the state file,
// placed at its address like a FILE,ADDR input, written and checked with the
// image, and settled in the log by how the run ended.

#include <nlohmann/json.hpp>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

class SerialRun : public E2eTest {
 protected:
  RunResult run_serial(const std::string& serial, std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"FIRM.HEX", "--serial=" + serial,
                                  "--serial-state=" + path("sn.state").string(),
                                  "--report=+" + path("records.jsonl").string()};
    args.insert(args.end(), more.begin(), more.end());
    return run_sim(args);
  }

  std::vector<Json> lines(std::string_view name) const {
    std::vector<Json> parsed;
    const Bytes bytes = read(name);
    std::string text(bytes.begin(), bytes.end());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      parsed.push_back(Json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return parsed;
  }

  std::vector<std::string> results() const {
    std::vector<std::string> said;
    for (const Json& line : lines("sn.state.log")) said.push_back(line["result"]);
    return said;
  }

  std::uint32_t le32_at(std::uint16_t address) const {
    const Image flash = board_flash();
    std::uint32_t value = 0;
    for (unsigned byte = 4; byte-- > 0;) value = value << 8 | std::uint32_t{flash[address + byte]};
    return value;
  }
};

TEST_F(SerialRun, EachRunWritesAndChecksTheNextNumberUntilTheRangeEnds) {
  for (std::uint32_t number : {1000u, 1001u}) {
    const RunResult r =
        run_serial("F000:le32:1000-1001", {"--verify", "--unit=U" + std::to_string(number)});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The number's four bytes are checked with the image's.
    EXPECT_THAT(r.out, HasSubstr("Проверено: 2533 байт"));
    EXPECT_EQ(le32_at(0xF000), number);
  }
  const Bytes state = read("sn.state");
  EXPECT_EQ(Json::parse(std::string(state.begin(), state.end()))["next"], 1002);
  EXPECT_EQ(results(),
            (std::vector<std::string>{"allocated", "programmed", "allocated", "programmed"}));
  const std::vector<Json> records = lines("records.jsonl");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["serial"], "1000");
  EXPECT_EQ(records[1]["serial"], "1001");
  // The number's own file is no file of the user's.
  ASSERT_EQ(records[0]["files"].size(), 2u);
  EXPECT_EQ(records[0]["files"][0]["name"], "FIRM.HEX");
  EXPECT_EQ(records[0]["files"][1]["role"], "loader");
  EXPECT_EQ(lines("sn.state.log")[2]["unit"], "U1001");

  // None left: refused before the reset box, the board untouched.
  const Image before = board_flash();
  const RunResult r = run_serial("F000:le32:1000-1001");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--serial: no number is left in the range 1000-1001"));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  EXPECT_EQ(board_flash(), before);
  EXPECT_EQ(lines("records.jsonl").back()["serial"], nullptr);
  EXPECT_EQ(lines("records.jsonl").back()["files"].size(), 2u);
}

TEST_F(SerialRun, AnAddressWhereTheImageHasDataIsRefusedBeforeANumberIsTaken) {
  const RunResult r = run_serial("8002:le16");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--serial: the image has data at 8002h, where the serial number "
                               "goes (8002h-8003h)"));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  EXPECT_FALSE(exists("sn.state"));
  EXPECT_FALSE(exists("sn.state.log"));
  EXPECT_EQ(board_flash(), blank_image());

  const RunResult over = run_serial("8002:be16:0xBEEF", {"--serial-overwrite"});
  ASSERT_EQ(over.exit_code, 0) << over.out << over.err;
  EXPECT_EQ(board_flash()[0x8002], 0xBE);
  EXPECT_EQ(board_flash()[0x8003], 0xEF);
}

TEST_F(SerialRun, AFailedBoardsNumberFollowsTheRule) {
  // Silent: nothing erased, so the number is kept out of use, or with reuse
  // given to the next board.
  EXPECT_EQ(run_serial("F000:le32:1", {"--sim-fault=silent"}).exit_code, 1);
  EXPECT_EQ(run_serial("F000:le32:1", {"--sim-fault=silent", "--serial-on-fail=reuse"}).exit_code,
            1);
  ASSERT_EQ(run_serial("F000:le32:1", {"--serial-on-fail=reuse"}).exit_code, 0);
  EXPECT_EQ(le32_at(0xF000), 2u);
  // A write that failed its check: the board may hold the number; never again.
  EXPECT_EQ(run_serial("F000:le32:1", {"--verify", "--sim-fault=stuck-bit=8000:04"}).exit_code, 1);
  ASSERT_EQ(run_serial("F000:le32:1", {"--serial-on-fail=reuse"}).exit_code, 0);
  EXPECT_EQ(le32_at(0xF000), 4u);
  EXPECT_EQ(results(), (std::vector<std::string>{"allocated", "unused", "allocated", "returned",
                                                 "allocated", "programmed", "allocated", "scrapped",
                                                 "allocated", "programmed"}));
}

TEST_F(SerialRun, AnAsciiNumberWithItsPrefixIsTheTextInFlash) {
  const RunResult r = run_serial("E000:ascii-dec:6:42", {"--serial-prefix=SN-"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image flash = board_flash();
  EXPECT_EQ(std::string(flash.begin() + 0xE000, flash.begin() + 0xE009), "SN-000042");
  EXPECT_EQ(lines("records.jsonl")[0]["serial"], "SN-000042");
}

TEST_F(SerialRun, WrongCombinationsAreRefusedBeforeTheRun) {
  EXPECT_THAT(run_sim({"FIRM.HEX", "--serial=F000:le32"}).err,
              HasSubstr("--serial: needs --serial-state=FILE"));
  EXPECT_THAT(run_sim({"FIRM.HEX", "--serial-state=x"}).err,
              HasSubstr("--serial-state: needs --serial=ADDR:FORMAT"));
  const RunResult read = run_sim({"-t", "--serial=F000:le32", "--serial-state=x"});
  EXPECT_EQ(read.exit_code, 2);
  EXPECT_THAT(read.err, HasSubstr("a read-back writes nothing"));
  EXPECT_FALSE(exists("x"));
}

}  // namespace
}  // namespace varnix::e2e
