// The progress lines of varnix as the gang reads them, and the records it appends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "programs/varnix-gang/gang_record.h"
#include "programs/varnix-gang/progress_event.h"
#include "programs/varnix/record_json.h"

namespace gang {
namespace {

// A step and the end share one type. The exit code is optional and stays empty for a step, so its
// presence tells that the run is over.
TEST(ProgressLine, ReadsAStepAndTheEnd) {
  const auto step =
      parse_progress_line(R"({"phase":"write","done":4096,"total":16384,"time":2.315})");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->phase, "write");
  EXPECT_EQ(step->done, 4096);
  EXPECT_EQ(step->total, 16384);
  EXPECT_DOUBLE_EQ(step->time, 2.315);
  EXPECT_FALSE(step->exit_code);
  const auto end =
      parse_progress_line(R"({"phase":"end","exit":1,"time":3.02,"message":"Неудачная запись!"})");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, 1);
  EXPECT_EQ(end->message, "Неудачная запись!");
}

// Text that is no JSON, JSON that is no object, an object without a phase, a phase that is no
// string and a line cut short all give an empty result, not an exception.
TEST(ProgressLine, SomethingElseIsNoProgress) {
  for (const char* line : {"", "write 4096", "{\"done\":1}", "[1,2]", "{\"phase\":3}",
                           "{\"phase\":\"write\",\"done\":"})
    EXPECT_FALSE(parse_progress_line(line)) << line;
}

// A line is handed out only once its newline has come, and without that newline. The first piece
// therefore yields nothing; the second completes "reset", brings "probe" whole and leaves a lone
// brace, which rest() shows.
TEST(ProgressLine, LinesAreCutWholeFromPieces) {
  LineSplitter lines;
  lines.add("{\"phase\":\"re");
  EXPECT_FALSE(lines.next());
  lines.add("set\"}\n{\"phase\":\"probe\"}\n{");
  EXPECT_EQ(lines.next(), "{\"phase\":\"reset\"}");
  EXPECT_EQ(lines.next(), "{\"phase\":\"probe\"}");
  EXPECT_FALSE(lines.next());
  EXPECT_EQ(lines.rest(), "{");
}

TEST(GangRecord, AddsTheRoundTheBoardTheAttemptThePortTheLabelAndTheVerdictToTheRunsRecord) {
  const std::string line = gang_record_line(
      R"({"version":"1.05","operation":"write","outcome":"success","exit_code":0})", {},
      {2, 3, 1, "/dev/ttyUSB2", "B1", "passed", "", "5f0c7a2e-0c1b-4d6e-9a51-3f2d8c4b7e10", false});
  EXPECT_EQ(line, R"({"version":"1.05","operation":"write","outcome":"success","exit_code":0,)"
                  R"("gang":{"round":2,"index":3,"attempt":1,"port":"/dev/ttyUSB2","label":"B1",)"
                  R"("result":"passed","session":"5f0c7a2e-0c1b-4d6e-9a51-3f2d8c4b7e10",)"
                  R"("final":false}})");
}

// The gang copies a run's record as it is, byte for byte, and adds its own
// object at the end: times, Russian, names that are no UTF-8 and all.
TEST(GangRecord, CopiesTheRunsRecordByteForByte) {
  varnix::RunRecord r;
  r.version = "1.05";
  r.phases = {{"link", 22'000}, {"write", 1'535'123'000}, {"done", 300'009'000}};
  r.seconds = 2.0000004;
  r.files = {{"ПРОШИВКА\xff.HEX", 7138}};
  r.station = "st\xe9";
  r.message = "Неудачная запись!\tтаб\x01";
  r.stderr_lines = {"-v is no option of VARNIX; it was ignored"};
  r.crc32 = 0xe886027e;
  r.bytes = 2529;
  const std::string line = varnix::run_record_json(r);
  const std::string copied =
      gang_record_line(line, {}, {1, 2, 1, "sim:b2.bin", "2", "failed", "", "the-gang", true});
  ASSERT_EQ(line.back(), '}');
  EXPECT_EQ(copied.substr(0, line.size()), line.substr(0, line.size() - 1) + ",") << copied;
  EXPECT_TRUE(copied.substr(line.size()).starts_with(R"("gang":{"round":1,)")) << copied;
}

// The run's own layout, every field present, each with a documented value.
void expect_whole_record(const nlohmann::json& json) {
  for (const char* key : {"record_version",
                          "version",
                          "started",
                          "operation",
                          "files",
                          "crc32",
                          "bytes",
                          "phases",
                          "port",
                          "device",
                          "outcome",
                          "exit_code",
                          "failed_phase",
                          "message",
                          "host_notes",
                          "ended_by",
                          "verify_requested",
                          "verify",
                          "console_errors",
                          "stderr",
                          "host",
                          "station",
                          "unit",
                          "usb",
                          "failure",
                          "session",
                          "id",
                          "ended",
                          "seconds",
                          "argv",
                          "operator",
                          "product",
                          "work_order",
                          "serial",
                          "gang"})
    EXPECT_TRUE(json.contains(key)) << key;
  const std::string outcome = json["outcome"];
  EXPECT_TRUE(outcome == "success" || outcome == "failure" || outcome == "host-error") << outcome;
  EXPECT_EQ(json["exit_code"], outcome == "success" ? 0 : outcome == "failure" ? 1 : 2);
}

TEST(GangRecord, ARunKilledBeforeItsRecordGetsAWholeOneOfTheGangs) {
  RunWithoutRecord killed;
  killed.version = "1.05 (commit abc)";
  killed.started = "2027-01-03T19:00:00.000+00:00";
  killed.kind = varnix::FailureKind::Signal;
  killed.session = "the-gang";
  killed.device = "/dev/ttyUSB3";
  killed.exit_code = 137;
  killed.signal = "SIGKILL";
  killed.last_phase = "write";
  killed.message = "varnix прерван сигналом 9";
  for (const std::optional<std::string>& left :
       {std::optional<std::string>{}, std::optional<std::string>{"{\"version\":"}}) {
    const auto json = nlohmann::json::parse(gang_record_line(
        left, killed, {1, 4, 2, "/dev/ttyUSB3", "4", "failed", killed.message, "the-gang"}));
    expect_whole_record(json);
    EXPECT_EQ(json["record_version"], 3);
    EXPECT_EQ(json["outcome"], "failure");
    EXPECT_EQ(json["failed_phase"], "write");
    EXPECT_EQ(json["message"], "varnix прерван сигналом 9");
    EXPECT_EQ(json["ended_by"],
              (nlohmann::json{{"cause", "signal"}, {"signal", "SIGKILL"}, {"phase", "write"}}));
    EXPECT_EQ(json["failure"], (nlohmann::json{{"kind", "signal"},
                                               {"phase", "write"},
                                               {"message", "varnix прерван сигналом 9"}}));
    EXPECT_EQ(json["session"], "the-gang");
    EXPECT_EQ(json["gang"]["session"], "the-gang");
    EXPECT_EQ(json["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(json["gang"]["attempt"], 2);
    EXPECT_EQ(json["gang"]["result"], "failed");
    EXPECT_EQ(json["gang"]["message"], "varnix прерван сигналом 9");
  }
}

TEST(GangRecord, ARunThatCouldNotStartIsAHostError) {
  RunWithoutRecord never;
  never.exit_code = 127;
  never.message = "cannot start varnix: No such file or directory";
  const auto json = nlohmann::json::parse(gang_record_line({}, never, {}));
  expect_whole_record(json);
  EXPECT_EQ(json["outcome"], "host-error");
  EXPECT_EQ(json["ended_by"], nullptr);
  EXPECT_EQ(json["failure"]["kind"], "host");
}

}  // namespace
}  // namespace gang
