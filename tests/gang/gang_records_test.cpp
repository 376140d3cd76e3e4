// The records of a gang's runs as a plant reads them: every line one run's,
// with the gang's session, its own id, and whether it was its board's last
// attempt; simulated boards on the virtual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/e2e_fixture.h"
#include "tests/support/record_schema.h"

namespace varnix::e2e {
namespace {

// Starts the gang program on four simulated boards and judges the JSON lines it leaves in
// runs.jsonl. Each test calls gang() with the operator's keys, then reads the file through
// records(), and two tests also hold it against the schema with valid(). The file is appended to,
// so a second start within one test adds its lines after those of the first.
constexpr int boards = 4;

class GangRecords : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  RunResult gang(std::vector<std::string> args, std::string_view keys) const {
    std::vector<std::string> all;
    for (int board = 1; board <= boards; ++board)
      all.push_back("--port=sim:b" + std::to_string(board) + ".bin");
    all.push_back("--report=+runs.jsonl");
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--clock=virtual");
    return run(all, keys);
  }

  // Every line of the records file valid against the record's schema.
  ::testing::AssertionResult valid() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string problems = varnix::testing::schema_problems(lines);
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
  }

  // Parsing does not throw: a broken line becomes a discarded value and still counts as a line,
  // and a missing file gives an empty list.
  std::vector<nlohmann::json> records() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  }
};

TEST_F(GangRecords, OneSessionPerStartOneIdPerRecordAndTheLastAttemptIsFinal) {
  // The first Enter starts attempt 1 and the second allows the retry. The fault fails each board
  // both times, so 4 boards x 2 attempts give 8 records.
  const RunResult r = gang({"--retry=1", "FIRM.HEX", "-q", "--sim-fault=silent"}, "\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u * boards);
  std::set<std::string> ids, runs, gangs;
  for (const nlohmann::json& record : lines) {
    ASSERT_TRUE(record.is_object());
    // With one retry allowed, attempt 1 must say false and attempt 2 true.
    EXPECT_EQ(record["gang"]["final"], record["gang"]["attempt"] == 2) << record.dump();
    ids.insert(record["id"].get<std::string>());
    runs.insert(record["session"].get<std::string>());
    gangs.insert(record["gang"]["session"].get<std::string>());
    EXPECT_EQ(record["failure"]["kind"], "no-answer");
  }
  // A set drops duplicates, so equal sizes mean that no id occurs twice.
  EXPECT_EQ(ids.size(), lines.size());
  EXPECT_EQ(runs.size(), lines.size());
  EXPECT_EQ(gangs.size(), 1u);
  // The next start is a session of its own.
  gang({"FIRM.HEX", "-q"}, "\n");
  const auto more = records();
  // The 8 earlier lines stay and 4 are added, so back() belongs to the second start.
  ASSERT_EQ(more.size(), 3u * boards);
  EXPECT_FALSE(gangs.contains(more.back()["gang"]["session"].get<std::string>()));
  EXPECT_EQ(more.back()["gang"]["final"], true);
  EXPECT_TRUE(valid());
}

TEST_F(GangRecords, AFailedAttemptWithoutTheRetryTheOperatorRefusedIsFinal) {
  // Enter starts the first attempt and ESC refuses the retry, so there are 4 records although
  // --retry=2 would allow 12.
  const RunResult r = gang({"--retry=2", "FIRM.HEX", "-q", "--sim-fault=silent"}, "\n\x1b");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto lines = records();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards));
  for (const nlohmann::json& record : lines) EXPECT_EQ(record["gang"]["final"], true);
}

TEST_F(GangRecords, ARunThatLeftNoRecordGetsTheGangsOwnWithItsTimes) {
  // With no program at this path no run can write a record, so the lines must come from the gang
  // itself.
  const RunResult r = gang({"--varnix=/nonexistent/varnix", "FIRM.HEX", "-q"}, "\n");
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const auto lines = records();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(boards));
  for (const nlohmann::json& record : lines) {
    EXPECT_EQ(record["record_version"], 3);
    EXPECT_EQ(record["failure"]["kind"], "host");
    // There was no run to have a session of its own, so both fields hold the gang's.
    EXPECT_EQ(record["session"], record["gang"]["session"]);
    EXPECT_THAT(record["started"].get<std::string>(), ::testing::EndsWith("+00:00"));
  }
  EXPECT_TRUE(valid());
}

}  // namespace
}  // namespace varnix::e2e
