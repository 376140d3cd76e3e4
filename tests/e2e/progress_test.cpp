// --progress as a program that drives varnix reads it: one JSON line per step
// and per mark of a bar, and a last line with the exit code.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests read progress output through this fixture: progress() takes the file a run wrote and
// lines_of() takes any text, so a captured stderr goes through the same parser as a file.
class Progress : public E2eTest {
 protected:
  std::vector<nlohmann::json> lines_of(const std::string& text) const {
    std::istringstream in(text);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
      // A captured stderr may hold plain text too, so a line that does not open a JSON object is
      // passed over.
      if (!line.starts_with("{")) continue;
      // With exceptions off, a malformed line comes back as a discarded value, and the expectation
      // below prints that line instead of an exception ending the test.
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
      EXPECT_FALSE(lines.back().is_discarded()) << line;
    }
    return lines;
  }
  std::vector<nlohmann::json> progress() const {
    const Bytes bytes = read("progress.jsonl");
    return lines_of(std::string(bytes.begin(), bytes.end()));
  }
};

// The phases in order, a phase that goes on over several lines once.
std::vector<std::string> phases(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> names;
  for (const nlohmann::json& line : lines) {
    const std::string name = line["phase"];
    // Only neighbours merge: write, write, erase, write becomes write, erase, write, so a phase
    // that is taken up again shows again.
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names;
}

TEST_F(Progress, AWriteTellsEachStepAndEachMarkOfItsBars) {
  const RunResult plain = run_sim({"FIRM.HEX", "--verify"});
  // Back to FFh, so that the second run does not start on what the first one wrote and the two
  // consoles can be compared.
  set_board_flash(0xFF);
  const RunResult r = run_sim({"FIRM.HEX", "--verify", "--progress=progress.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, plain.out);  // the console is the same
  const auto lines = progress();
  EXPECT_THAT(phases(lines),
              ElementsAre("link", "load", "reset", "probe", "upload", "write", "erase", "write",
                          "erase", "write", "verify", "done", "end"));
  double time = 0;
  std::int64_t marks = 0;
  for (const nlohmann::json& line : lines) {
    // Equal times are allowed; a time that goes back is not.
    EXPECT_GE(line["time"].get<double>(), time) << line;
    time = line["time"];
    if (line["phase"] == "write") {
      EXPECT_EQ(line["total"], 2529);
      ++marks;
    }
  }
  EXPECT_GE(marks, 60);  // a mark for each square of the bar
  // The list closes with verify, done and end, so the third line from the end is the last mark of
  // the check.
  const nlohmann::json& verified = lines[lines.size() - 3];
  EXPECT_EQ(verified["phase"], "verify");
  EXPECT_EQ(verified["done"], 2529);
  EXPECT_EQ(verified["total"], 2529);
  EXPECT_EQ(lines.back()["exit"], 0);
  EXPECT_FALSE(lines.back().contains("message"));
}

TEST_F(Progress, AFailedRunEndsWithItsMessage) {
  const RunResult r = run_sim({"FIRM.HEX", "--progress=progress.jsonl", "--sim-fault=silent"});
  ASSERT_EQ(r.exit_code, 1);
  const auto lines = progress();
  EXPECT_THAT(phases(lines), ElementsAre("link", "load", "reset", "probe", "done", "end"));
  EXPECT_EQ(lines.back()["exit"], 1);
  EXPECT_EQ(lines.back()["message"], "Поиск bootstrap loader ... неудачно");
  EXPECT_EQ(lines.back()["kind"], "no-answer");
}

// The record's phases are the progress lines' phases, in the same order.
TEST_F(Progress, TheRecordNamesThePhasesAsTheLinesDo) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  for (const Case& c :
       {Case{{"FIRM.HEX", "--verify"}, 0}, Case{{"FIRM.HEX", "--sim-fault=erase-fails"}, 1},
        Case{{"-t", "-w", "--sim-start=loader"}, 0}}) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--progress=progress.jsonl", "--report=run.json"});
    const RunResult r = run_sim(args);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    std::vector<std::string> from_lines = phases(progress());
    ASSERT_EQ(from_lines.back(), "end");
    from_lines.pop_back();
    const Bytes bytes = read("run.json");
    const auto record = nlohmann::json::parse(bytes.begin(), bytes.end());
    std::vector<std::string> from_record;
    for (const nlohmann::json& phase : record["phases"]) from_record.push_back(phase["name"]);
    EXPECT_EQ(from_record, from_lines) << c.args.front();
  }
}

TEST_F(Progress, GoesToADescriptorThatTheCallerOpened) {
  const RunResult r = run_sim({"-t", "-w", "--sim-start=loader", "--progress=fd:2"}, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.err);
  EXPECT_THAT(phases(lines), ElementsAre("link", "read", "done", "end"));
  // The bytes that the read asks for, whole at its end.
  EXPECT_EQ(lines[lines.size() - 3]["done"], 65536);
  EXPECT_EQ(lines[lines.size() - 3]["total"], 65536);
}

// The record is written before the last progress line: a record that cannot
// be written fails a run that went right, and the last line, after the
// record's words on stderr, says so.
TEST_F(Progress, EndsAfterTheRecordAndTellsItsFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  const RunResult r =
      run_sim({"FIRM.HEX", "--reset=none", "--report=/dev/full", "--progress=fd:2"}, "");
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const std::size_t said = r.err.find("varnix: cannot write the run record /dev/full");
  ASSERT_NE(said, std::string::npos) << r.err;
  const auto lines = lines_of(r.err.substr(said));
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines.back()["phase"], "end");
  EXPECT_EQ(lines.back()["exit"], 1);
}

TEST_F(Progress, AReadRangeCountsAgainstItsOwnLength) {
  const RunResult r = run_sim(
      {"-t", "-w", "--sim-start=loader", "--read-range=8000:100", "--progress=progress.jsonl"}, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = progress();
  ASSERT_GE(lines.size(), 3u);
  const nlohmann::json& last = lines[lines.size() - 3];
  EXPECT_EQ(last["phase"], "read");
  EXPECT_EQ(last["done"], 256);
  EXPECT_EQ(last["total"], 256);
  for (const nlohmann::json& line : lines) {
    if (line.contains("total")) {
      EXPECT_LE(line["done"], line["total"]) << line;
    }
  }
}

// The file is replaced, not emptied where it stands: another name of the
// old file keeps what it held.
TEST_F(Progress, AnOldFileIsReplacedNotEmptied) {
  write("progress.jsonl", Bytes{'o', 'l', 'd', '\n'});
  std::filesystem::create_hard_link(path("progress.jsonl"), path("kept.jsonl"));
  const RunResult r = run_sim({"FIRM.HEX", "--progress=progress.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("kept.jsonl"), (Bytes{'o', 'l', 'd', '\n'}));
  EXPECT_EQ(progress().back()["exit"], 0);
}

// Refused runs (2) end their progress too, where the progress output itself
// is not what was refused; a progress output that is refused gets nothing.
TEST_F(Progress, ARefusedRunEndsItsProgressWithTwo) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool written;
  } cases[] = {
      {"strict mode and a dropped option", {"FIRM.HEX", "--strict", "-v"}, true},
      {"a bad host option", {"FIRM.HEX", "--bogus"}, true},
      {"a refused output", {"FIRM.HEX", "--trace=FIRM.HEX"}, true},
      {"a port that is not there", {"FIRM.HEX", "-p3"}, true},
      {"the progress output refused", {"FIRM.HEX", "--trace=progress.jsonl"}, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("progress.jsonl"));
    std::vector<std::string> args = c.args;
    args.push_back("--progress=progress.jsonl");
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.exit_code, 2) << c.what << "\n" << r.err;
    if (!c.written) {
      EXPECT_FALSE(exists("progress.jsonl")) << c.what;
      continue;
    }
    const auto lines = progress();
    ASSERT_FALSE(lines.empty()) << c.what << "\n" << r.err;
    EXPECT_EQ(lines.back()["phase"], "end") << c.what;
    EXPECT_EQ(lines.back()["exit"], 2) << c.what;
    EXPECT_TRUE(lines.back().contains("message")) << c.what;
  }
}

TEST_F(Progress, ABadTargetIsRefused) {
  for (const char* option : {"--progress=fd:x", "--progress=", "--progress=fd:-1"}) {
    const RunResult r = run_sim({"FIRM.HEX", option});
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_THAT(r.err, HasSubstr("varnix: --progress: ")) << option;
  }
  // The target is the run's own input. Opening it for writing would empty it, so the unchanged
  // size shows that it was refused before that.
  const RunResult input = run_sim({"FIRM.HEX", "--progress=FIRM.HEX"});
  EXPECT_EQ(input.exit_code, 2);
  EXPECT_EQ(read("FIRM.HEX").size(), 7138u);
}

}  // namespace
}  // namespace varnix::e2e
