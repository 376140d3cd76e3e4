#pragma once
// Feeds the station page from the gang's rows: each socket's tile as its
// row stands, and what the session has counted so far (per socket and in
// all), built at most every tenth of a second while boards run.

#include <chrono>
#include <string>
#include <vector>

#include "programs/varnix-gang/board_table.h"
#include "programs/varnix-gang/station_page.h"
#include "programs/varnix-gang/station_view.h"

namespace gang {

// A socket's tile as its row stands now, with the socket's session counts.
SocketTile socket_tile(const BoardRow& row, int passed, int failed);

class StationFeed {
 public:
  StationFeed(StationPage* page, StationJob job) : page_(page), job_(std::move(job)) {}

  // The rows as they are now, and the line under them (a prompt). `now`
  // forces a new view, as a prompt, a round's end and a verdict do.
  void show(const std::vector<BoardRow>& rows, const std::string& status, bool now = false);
  // A round's boards are counted once, at its end.
  void round_ended(const std::vector<BoardRow>& rows, const std::string& status);
  // Sockets of their own: each board is counted once its verdict is final.
  void board_ended(std::size_t socket, const BoardRow& row);

  const StationCounts& counts() const { return counts_; }

 private:
  struct Tally {
    int passed = 0;
    int failed = 0;
  };
  StationView view(const std::vector<BoardRow>& rows, const std::string& status) const;

  StationPage* page_;
  StationJob job_;
  // The last round's rows: a set that has not started yet shows them, so
  // that the verdicts stay in sight while the operator changes the boards.
  std::vector<BoardRow> last_round_;
  std::vector<Tally> sockets_;
  StationCounts counts_;
  std::chrono::steady_clock::time_point shown_{};
};

}  // namespace gang
