// A board's verdict from its run's record: programmed only when the record
// shows the image written, checked when asked, and a success.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "programs/varnix-gang/board_verdict.h"

namespace gang {
namespace {

using Json = nlohmann::json;

// The record of a write that went right, checked; each case changes a field.
Json good_write() {
  // The base record passes as it stands: crc32, 2529 bytes, outcome success and a completed check
  // without differences. A case therefore needs to change only what it is about, and a failing
  // verdict can be traced to that change.
  return Json::parse(R"({"record_version":2,"operation":"write","crc32":"e886027e","bytes":2529,
    "outcome":"success","exit_code":0,"ended_by":null,"verify_requested":true,
    "verify":{"completed":true,"bytes_checked":2529,"differences":0,"first_difference":null}})");
}

TEST(BoardVerdict, OnlyAWrittenCheckedSuccessfulRunPasses) {
  const RunAsked write{RoundKind::Write, true};
  const RunAsked unchecked{RoundKind::Write, false};
  const RunAsked compare{RoundKind::Compare, true};
  // The process's exit code is given apart from the exit_code inside the record, so a case can
  // make the two disagree. `what` only labels a failed expectation.
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    int exit_code;
    RunAsked asked;
    bool passed;
  };
  // The same null verify passes when the check was not asked and fails when it was, so the verdict
  // depends on the request as well as the record. In the unfinished unchecked write only bytes
  // becomes null, and that alone is enough to fail it.
  const Case cases[] = {
      {"a checked write", [](Json&) {}, 0, write, true},
      {"a write without the check asked", [](Json& r) { r["verify"] = nullptr; }, 0, unchecked,
       true},
      {"a write whose check did not run", [](Json& r) { r["verify"] = nullptr; }, 0, write, false},
      {"a check that stopped half way", [](Json& r) { r["verify"]["completed"] = false; }, 0, write,
       false},
      {"a check with differences", [](Json& r) { r["verify"]["differences"] = 3; }, 0, write,
       false},
      {"a read-back that exited 0", [](Json& r) { r["operation"] = "read"; }, 0, write, false},
      {"a run that chose no operation (--list-ports)", [](Json& r) { r["operation"] = nullptr; }, 0,
       write, false},
      {"an unchecked write that did not finish", [](Json& r) { r["bytes"] = nullptr; }, 0,
       unchecked, false},
      {"a record of a failure under exit 0",
       [](Json& r) {
         // The record reports a failure while the process still exits 0; a clean exit code must
         // not outweigh the record.
         r["outcome"] = "failure";
         r["exit_code"] = 1;
       },
       0, write, false},
      {"a run that failed", [](Json&) {}, 1, write, false},
      {"a run killed after its record", [](Json&) {}, 137, write, false},
      {"a stopped run",
       [](Json& r) {
         // Outcome stays success and both exit codes stay 0 here, so ended_by alone has to turn
         // the verdict.
         r["ended_by"] = {{"cause", "signal"}, {"signal", "SIGTERM"}};
       },
       0, write, false},
      {"a write in a compare round", [](Json&) {}, 0, compare, false},
      {"a compare in a compare round", [](Json& r) { r["operation"] = "compare"; }, 0, compare,
       true},
      {"a compare that differs",
       [](Json& r) {
         r["operation"] = "compare";
         r["verify"]["differences"] = 1;
       },
       0, compare, false},
      {"a compare in a write round", [](Json& r) { r["operation"] = "compare"; }, 0, write, false},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, since change edits the record in place and one case's edit must
    // not leak into the next.
    Json line = good_write();
    c.change(line);
    const BoardVerdict verdict = board_verdict(line.dump(), c.exit_code, c.asked);
    EXPECT_EQ(verdict.passed, c.passed) << c.what;
    // A run that exited 0 and still failed needs the gang's reason: its own says nothing.
    if (!verdict.passed && c.exit_code == 0) {
      // Checked only under exit 0; a failing run with another code, such as 1 or 137, may leave
      // the reason empty.
      EXPECT_FALSE(verdict.reason.empty()) << c.what;
    }
  }
}

// Three inputs without a usable record: no line at all, JSON cut off after a key, and valid JSON
// that is an array instead of an object. Each has to give a failed verdict with a reason, even
// under exit code 0, and must not throw out of the parser.
TEST(BoardVerdict, NoRecordOrABrokenOneIsAFailedBoard) {
  for (const std::optional<std::string>& line :
       {std::optional<std::string>(), std::optional<std::string>("{\"outcome\":"),
        std::optional<std::string>("[]")}) {
    const BoardVerdict verdict = board_verdict(line, 0, {});
    EXPECT_FALSE(verdict.passed);
    EXPECT_FALSE(verdict.reason.empty());
  }
}

}  // namespace
}  // namespace gang
