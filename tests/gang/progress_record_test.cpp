// The progress lines of varnix as the gang reads them, and the records it appends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "programs/varnix-gang/gang_record.h"
#include "programs/varnix-gang/progress_event.h"

namespace gang {
namespace {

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

TEST(ProgressLine, SomethingElseIsNoProgress) {
  for (const char* line : {"", "write 4096", "{\"done\":1}", "[1,2]", "{\"phase\":3}",
                           "{\"phase\":\"write\",\"done\":"})
    EXPECT_FALSE(parse_progress_line(line)) << line;
}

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

TEST(GangRecord, AddsTheRoundTheBoardTheAttemptThePortAndTheLabelToTheRunsRecord) {
  const std::string line = gang_record_line(
      R"({"version":"1.05","operation":"write","outcome":"success","exit_code":0})",
      {2, 3, 1, "/dev/ttyUSB2", "B1", "5f0c7a2e-0c1b-4d6e-9a51-3f2d8c4b7e10", false}, RunEnd{});
  EXPECT_EQ(line, R"({"version":"1.05","operation":"write","outcome":"success","exit_code":0,)"
                  R"("gang":{"round":2,"index":3,"attempt":1,"port":"/dev/ttyUSB2","label":"B1",)"
                  R"("session":"5f0c7a2e-0c1b-4d6e-9a51-3f2d8c4b7e10","final":false}})");
}

TEST(GangRecord, ARunThatLeftNoRecordGetsOneOfTheGangs) {
  for (const std::optional<std::string>& left :
       {std::optional<std::string>{}, std::optional<std::string>{"{\"version\":"}}) {
    const RunEnd end{137,
                     "varnix прерван сигналом 9",
                     varnix::FailureKind::Signal,
                     "2027-01-03T19:20:52.123+00:00",
                     "2027-01-03T19:20:53.456+00:00",
                     1.333};
    const auto json = nlohmann::json::parse(
        gang_record_line(left, {1, 4, 2, "/dev/ttyUSB3", "4", "the-gang", true}, end));
    EXPECT_EQ(json["record_version"], 3);
    EXPECT_EQ(json["outcome"], "failure");
    EXPECT_EQ(json["exit_code"], 137);
    EXPECT_EQ(json["failure"]["kind"], "signal");
    EXPECT_EQ(json["failure"]["message"], "varnix прерван сигналом 9");
    EXPECT_EQ(json["started"], end.started);
    EXPECT_EQ(json["session"], "the-gang");
    EXPECT_EQ(json["gang"]["session"], "the-gang");
    EXPECT_EQ(json["gang"]["attempt"], 2);
    EXPECT_EQ(json["id"].get<std::string>().size(), 36u);
  }
}

}  // namespace
}  // namespace gang
