// Every way a run can end leaves a record that the record's JSON Schema
// takes, checked by an independent validator, each failure with its kind.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/e2e_fixture.h"
#include "tests/support/record_schema.h"

namespace varnix::e2e {
namespace {

// Brings varnix to each ending in a table, reads the record it leaves, checks the kind of failure
// and hands all the records together to the schema validator. A run ended by SIGTERM has its own
// test, because it must be caught while it waits for a key. Further tests look at the files'
// hashes and at who ran the job with which arguments. The last one spoils good records to show
// that the validator does refuse something.
struct Ending {
  const char* name;
  std::vector<std::string> args;  // with the simulated board on COM2, virtual clock
  std::string keys;
  const char* kind;            // the failure's; "" for a success
  std::size_t file_limit = 0;  // every file stops growing here; 0: no limit
};

// Built once, on the first call. The rows run in this order in one directory, and the compare row
// comes after two writes, so its mismatch counts on those writes not staying in the simulated
// board.
const std::vector<Ending>& endings() {
  static const std::vector<Ending> all{
      {"write", {"FIRM.HEX"}, "\n", ""},
      {"verified write", {"FIRM.HEX", "--verify"}, "\n", ""},
      {"read", {"-t", "-w", "--sim-start=loader"}, "", ""},
      {"compare of a blank board", {"FIRM.HEX", "--compare"}, "\n", "verify-mismatch"},
      {"no answer", {"FIRM.HEX", "--sim-fault=silent"}, "\n", "no-answer"},
      {"read without an answer",
       {"-t", "-w", "--sim-start=loader", "--sim-fault=silent"},
       "",
       "no-answer"},
      {"loader refused", {"FIRM.HEX", "--sim-fault=frame-fe"}, "\n", "upload-refused"},
      {"erase", {"FIRM.HEX", "--sim-fault=erase-fails"}, "\n", "erase-failed"},
      {"block refused", {"FIRM.HEX", "--sim-fault=wrong-sum-always=2"}, "\n", "write-refused"},
      {"check", {"FIRM.HEX", "--verify", "--sim-fault=stuck-bit=8000:04"}, "\n", "verify-mismatch"},
      {"ESC", {"FIRM.HEX"}, "\x1b", "operator-stop"},
      {"missing input", {"NONE.HEX"}, "\n", "input"},
      {"strict refusal of the input", {"W.BIN,FFF0", "--strict"}, "\n", "input"},
      {"strict refusal of the command line", {"FIRM.HEX", "-v", "--strict"}, "\n", "option"},
      {"bad host option", {"FIRM.HEX", "--sim-wiring=three"}, "\n", "option"},
      {"port that cannot work", {"FIRM.HEX", "--com2=/nonexistent/ttyUSB9"}, "\n", "host"},
      // The simulated board's FLASH file is 65536 bytes, more than the limit.
      {"output that cannot be written",
       {"FIRM.HEX", "--sim-flash=board.bin"},
       "\n",
       "output",
       20000},
  };
  return all;
}

class RecordSchema : public E2eTest {
 protected:
  // googletest calls only this override, so the base class's SetUp has to be called from here.
  void SetUp() override {
    E2eTest::SetUp();
    // 32 bytes, the 16th on FFFFh when loaded at FFF0h: --strict refuses it.
    Bytes top(32, 0x41);
    write("W.BIN", top);
  }

  // The line breaks at the end are cut off, which leaves an empty string when the file holds
  // nothing else.
  std::string record(const char* file = "run.json") const {
    const Bytes bytes = read(file);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

TEST_F(RecordSchema, EveryEndingIsValidAndNamesItsKind) {
  std::vector<std::string> records;
  for (const Ending& ending : endings()) {
    std::vector<std::string> args = ending.args;
    // A row with its own --com2 gets neither the simulated board nor the virtual clock, since a
    // second --com2 would compete with the port that the row is about.
    const bool own_port = std::any_of(
        args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--com2="); });
    if (!own_port) {
      args.push_back("--com2=sim");
      args.push_back("--clock=virtual");
    }
    // A row that brings its own --report must still write run.json, because record() reads that
    // name below.
    if (std::none_of(args.begin(), args.end(),
                     [](const std::string& a) { return a.starts_with("--report="); }))
      args.push_back("--report=run.json");
    // Without this, a run that leaves no record would be judged by the record of the row before
    // it.
    std::filesystem::remove(path("run.json"));
    limit_file_size(ending.file_limit);
    const RunResult r = run(args, ending.keys);
    const std::string line = record();
    ASSERT_FALSE(line.empty()) << ending.name << ": no record\n" << r.out << r.err;
    // With exceptions turned off, broken JSON gives a discarded value that is no object, so the
    // next line fails with the row's name and the text instead of a throw.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(json.is_object()) << ending.name << ": " << line;
    if (*ending.kind == '\0') {
      EXPECT_EQ(json["failure"], nullptr) << ending.name << ": " << line;
    } else {
      EXPECT_EQ(json["failure"]["kind"], ending.kind) << ending.name << ": " << line;
    }
    records.push_back(line);
  }
  // The validator's messages count the records from 1, in the order of the table: "record 3" is
  // the row "read".
  EXPECT_EQ(varnix::testing::schema_problems(records), "");
}

TEST_F(RecordSchema, ARunEndedBySignalIsValid) {
  int keys[2];
  // The test keeps the write end open until the run has ended. If it were closed, the run would
  // read an end of input at the reset box instead of waiting. O_CLOEXEC keeps the child from
  // holding a copy of that end after its exec.
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  // On the real clock the run waits at the reset box for a key that never comes.
  const pid_t pid = start({"FIRM.HEX", "--com2=sim", "--report=run.json"}, keys[0]);
  // The loop gives up after 20 seconds, so a run that does not reach the box fails the checks
  // below instead of hanging the test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output_so_far().find("RESET") == std::string::npos &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGTERM);
  const RunResult r = finish(pid);
  close(keys[0]);
  close(keys[1]);
  // An ordinary exit code together with a record: the run catches SIGTERM and finishes its record
  // before it ends.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string line = record();
  const auto json = nlohmann::json::parse(line, nullptr, false);
  EXPECT_EQ(json["failure"]["kind"], "signal") << line;
  EXPECT_EQ(json["ended_by"]["signal"], "SIGTERM") << line;
  EXPECT_EQ(varnix::testing::schema_problems({line}), "");
}

TEST_F(RecordSchema, AFailureInTheProbeStillHasTheFilesHashes) {
  const RunResult r =
      run({"FIRM.HEX", "--com2=sim", "--clock=virtual", "--sim-fault=silent", "--report=run.json"},
          "\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto json = nlohmann::json::parse(record());
  // An ASSERT, because the lines after it index the array. The loader is listed although the run
  // failed before the upload, and each hash is 32 bytes written as 64 hex digits.
  ASSERT_EQ(json["files"].size(), 2u) << json.dump();
  EXPECT_EQ(json["files"][0]["role"], "input");
  EXPECT_EQ(json["files"][1]["role"], "loader");
  for (const auto& file : json["files"])
    EXPECT_EQ(file["sha256"].get<std::string>().size(), 64u) << file.dump();
}

TEST_F(RecordSchema, WhoRanItForWhatAndTheArgumentsAsGiven) {
  const std::vector<std::string> args{"FIRM.HEX",          "--com2=sim",        "--clock=virtual",
                                      "--report=run.json", "--operator=Иванов", "--product=KVX-7",
                                      "--work-order=WO-42"};
  const RunResult r = run(args, "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto json = nlohmann::json::parse(record());
  EXPECT_EQ(json["operator"], "Иванов");
  EXPECT_EQ(json["product"], "KVX-7");
  EXPECT_EQ(json["work_order"], "WO-42");
  // Compares order, spelling and number of the arguments; the program's own name is not among
  // them.
  EXPECT_EQ(json["argv"], nlohmann::json(args));
  // Compared as text, which agrees with the order in time only while both stamps have the same
  // fixed layout, largest unit first. Equal stamps pass.
  EXPECT_LE(json["started"].get<std::string>(), json["ended"].get<std::string>());
  EXPECT_GE(json["seconds"].get<double>(), 0.0);
}

TEST_F(RecordSchema, TheValidatorRefusesWhatTheLayoutDoesNotHave) {
  const RunResult r = run({"FIRM.HEX", "--com2=sim", "--clock=virtual", "--report=run.json"}, "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto json = nlohmann::json::parse(record());
  // The outcome and the exit code are changed along with it to fit a failure, so that the unknown
  // kind is what remains for the validator to refuse. The list of pairs becomes a JSON object.
  json["failure"] = {{"kind", "gremlins"}, {"phase", "probe"}, {"message", nullptr}};
  json["outcome"] = "failure";
  json["exit_code"] = 1;
  auto unknown = nlohmann::json::parse(record());
  // A key that the schema does not know, in a record that is otherwise untouched, must be refused
  // too; a misspelt field would otherwise go unnoticed.
  unknown["colour"] = "blue";
  const std::string problems = varnix::testing::schema_problems({json.dump(), unknown.dump()});
  EXPECT_NE(problems.find("record 1: failure: "), std::string::npos) << problems;
  EXPECT_NE(problems.find("record 2: "), std::string::npos) << problems;
}

}  // namespace
}  // namespace varnix::e2e
