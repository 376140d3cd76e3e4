/*
 * Checks how unit numbers are matched to the sockets of a set and which of them are refused. Units
 * are first laid out in socket order, then compared with each other and with those already
 * programmed, a list that can be filled by hand or from a records file.
 */
#include "programs/varnix-gang/unit_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_directory.h"

namespace gang {
namespace {

// The label is also used to build the path, so each board gets a port of its own.
std::vector<BoardPort> sockets(std::initializer_list<const char*> labels) {
  std::vector<BoardPort> boards;
  for (const char* label : labels)
    boards.push_back({"/dev/ttyUSB" + std::string(label), "", {}, label});
  return boards;
}

TEST(UnitIds, EachGoesToItsSocketByLabel) {
  SocketUnits units;
  std::string error;
  ASSERT_TRUE(
      units_by_socket({{"B1", "U7"}, {"A1", "U3"}}, sockets({"A1", "A2", "B1"}), units, error))
      << error;
  // The result follows the order of the sockets, not that of the arguments: B1 was given first but
  // comes third, and A2, which got no unit, holds nullopt.
  EXPECT_EQ(units, (SocketUnits{"U3", std::nullopt, "U7"}));
  EXPECT_FALSE(units_by_socket({{"C9", "U1"}}, sockets({"A1"}), units, error));
  EXPECT_EQ(error, "--unit=C9=U1: no socket is labelled C9");
  EXPECT_FALSE(units_by_socket({{"A1", "U1"}, {"A1", "U2"}}, sockets({"A1"}), units, error));
  EXPECT_THAT(error, ::testing::HasSubstr("given twice"));
}

TEST(UnitIds, AUnitProgrammedBeforeOrTwiceInTheSetIsRefusedForItsSocket) {
  ProgrammedUnits programmed;
  programmed.add("U1");
  // There is one entry per socket, empty where nothing stands against it. U2 is accepted in A2,
  // where it appears first, and refused in A4; the socket without a unit is never refused.
  const std::vector<std::string> refusals =
      unit_refusals({"U1", "U2", std::nullopt, "U2"}, {"A1", "A2", "A3", "A4"}, programmed);
  EXPECT_EQ(refusals, (std::vector<std::string>{"плата U1 уже запрограммирована", "", "",
                                                "плата U2 уже в гнезде A2"}));
}

TEST(UnitIds, TheRecordsFileGivesTheUnitsWrittenWithSuccess) {
  const auto dir = varnix::testing::make_temp_directory("units");
  const auto file = dir / "runs.jsonl";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is read. Only U1 and U4 are successful writes with a unit; U4 also shows that a bad line
  // does not stop the reading and that the last line needs no line end.
  std::ofstream(file, std::ios::binary)
      << R"({"operation":"write","outcome":"success","unit":"U1"})"
         "\n"
      << R"({"operation":"write","outcome":"failure","unit":"U2"})"
         "\n"
      << R"({"operation":"compare","outcome":"success","unit":"U3"})"
         "\n"
      << "not a record\n"
      << R"({"operation":"write","outcome":"success","unit":null})"
         "\n"
      << R"({"operation":"write","outcome":"success","unit":"U4"})";
  ProgrammedUnits programmed;
  programmed.read_records(file);
  // A file that does not exist adds nothing and leaves the units already read in place.
  programmed.read_records(dir / "missing.jsonl");
  EXPECT_TRUE(programmed.has("U1"));
  EXPECT_FALSE(programmed.has("U2"));
  EXPECT_FALSE(programmed.has("U3"));
  EXPECT_TRUE(programmed.has("U4"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gang
