// What the station page is fed from the gang's rows: the tiles as the rows
// stand, the session's counts, and the last round kept in sight while the
// next set waits for its key.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "programs/varnix-gang/station_feed.h"

namespace gang {
namespace {

class PageSeen : public StationPage {
 public:
  void show(const StationView& view) override { views.push_back(view); }
  int port() const override { return 0; }
  std::vector<StationView> views;
};

BoardRow row(const char* label, BoardResult result, int attempts = 1) {
  BoardRow r;
  r.port.device = std::string("/dev/ttyUSB") + label;
  r.port.label = label;
  r.result = result;
  r.attempts = attempts;
  r.phase = result == BoardResult::Running ? "write" : "done";
  if (result == BoardResult::Failed) r.message = "Поиск bootstrap loader ... неудачно";
  return r;
}

TEST(StationFeed, CountsTheSessionBySocketAndKeepsTheLastVerdictsInSight) {
  PageSeen page;
  StationFeed feed(&page, {"st-1", "", "", "", "FIRM.HEX", "ab"});
  feed.round_ended({row("A1", BoardResult::Passed), row("A2", BoardResult::Failed)},
                   "БРАК: 1 из 2");
  feed.round_ended({row("A1", BoardResult::Passed, 2), row("A2", BoardResult::Passed)},
                   "ВСЕ ПЛАТЫ ГОДНЫ: 2 из 2");
  const StationCounts& counts = feed.counts();
  EXPECT_EQ(counts.boards, 4);
  EXPECT_EQ(counts.passed, 3);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.first_pass, 2);  // A1's second board passed only at its retry

  // The next set, not started yet: the last round's verdicts stay on the tiles.
  feed.show({row("A1", BoardResult::Waiting), row("A2", BoardResult::Waiting)}, "Следующие платы",
            true);
  const StationView& waiting = page.views.back();
  ASSERT_EQ(waiting.sockets.size(), 2u);
  EXPECT_EQ(waiting.sockets[0].verdict, "ГОДЕН");
  EXPECT_EQ(waiting.sockets[0].passed, 2);
  EXPECT_EQ(waiting.sockets[1].passed, 1);
  EXPECT_EQ(waiting.sockets[1].failed, 1);
  EXPECT_EQ(waiting.status, "Следующие платы");

  // Once it runs, the tiles are the new boards'.
  feed.show({row("A1", BoardResult::Running), row("A2", BoardResult::Waiting)}, "", true);
  const StationView& running = page.views.back();
  EXPECT_EQ(running.sockets[0].state, "running");
  EXPECT_EQ(running.sockets[0].verdict, "");
  EXPECT_EQ(running.sockets[0].phase_text, "запись");
}

TEST(StationFeed, SocketsOfTheirOwnAreCountedBoardByBoard) {
  PageSeen page;
  StationFeed feed(&page, {"st-1", "", "", "", "FIRM.HEX", "ab"});
  feed.board_ended(1, row("A2", BoardResult::Failed));
  feed.board_ended(1, row("A2", BoardResult::Passed));
  feed.board_ended(0, row("A1", BoardResult::Passed, 2));
  EXPECT_EQ(feed.counts().boards, 3);
  EXPECT_EQ(feed.counts().failed, 1);
  EXPECT_EQ(feed.counts().first_pass, 1);
  // The rows as they stand, waiting or not: no set's verdicts stand in for them.
  feed.show({row("A1", BoardResult::Waiting), row("A2", BoardResult::Running)}, "Старт", true);
  const StationView& view = page.views.back();
  EXPECT_EQ(view.sockets[0].state, "waiting");
  EXPECT_EQ(view.sockets[0].passed, 1);
  EXPECT_EQ(view.sockets[1].state, "running");
  EXPECT_EQ(view.sockets[1].passed, 1);
  EXPECT_EQ(view.sockets[1].failed, 1);
}

TEST(StationFeed, AFailedTileCarriesItsCauseAndTheOperatorsAction) {
  const SocketTile tile = socket_tile(row("B1", BoardResult::Failed), 0, 1);
  EXPECT_EQ(tile.label, "B1");
  EXPECT_EQ(tile.state, "failed");
  EXPECT_EQ(tile.verdict, "БРАК");
  EXPECT_EQ(tile.cause, "Поиск bootstrap loader ... неудачно");
  EXPECT_FALSE(tile.action.empty());
  const auto json = nlohmann::json::parse(station_state_json({{}, {tile}, {}, ""}));
  EXPECT_EQ(json["sockets"][0]["verdict"], "БРАК");
  EXPECT_EQ(json["sockets"][0]["label"], "B1");
}

}  // namespace
}  // namespace gang
