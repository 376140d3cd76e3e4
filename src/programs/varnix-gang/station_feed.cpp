/*
 * Turns the gang's rows into the view that the station page shows, and keeps the session's counts.
 * Ended boards go through board_ended, straight from a caller or from round_ended, and show joins
 * the counts to the rows. Counting does not depend on a page: without one, only the showing is
 * skipped.
 */
#include "programs/varnix-gang/station_feed.h"

#include <algorithm>

namespace gang {
namespace {

constexpr auto feed_every = std::chrono::milliseconds(100);

// These words are also the class names and states that the page's stylesheet and script test for,
// so both sides must change together.
const char* state_of(BoardResult result) {
  switch (result) {
    case BoardResult::Waiting:
      return "waiting";
    case BoardResult::Running:
      return "running";
    case BoardResult::Passed:
      return "passed";
    case BoardResult::Failed:
      return "failed";
    case BoardResult::Unfinished:
      break;
  }
  return "unfinished";
}

}  // namespace

SocketTile socket_tile(const BoardRow& row, int passed, int failed) {
  SocketTile tile;
  tile.label = socket_label(row);
  tile.port = port_label(row);
  tile.state = state_of(row.result);
  tile.phase = row.phase;
  tile.phase_text = phase_name(row.phase);
  if (row.result != BoardResult::Waiting && row.result != BoardResult::Running)
    tile.verdict = verdict_word(row);
  tile.done = row.done;
  tile.total = row.total;
  tile.seconds = row.elapsed;
  // Cause and action are filled only for a board that did not pass, so a row's message during a
  // run does not appear as a cause.
  if (row.result == BoardResult::Failed || row.result == BoardResult::Unfinished) {
    tile.cause = row.message;
    tile.action = board_action(row);
  }
  tile.passed = passed;
  tile.failed = failed;
  return tile;
}

void StationFeed::show(const std::vector<BoardRow>& rows, const std::string& status, bool now) {
  if (!page_) return;
  const auto time = std::chrono::steady_clock::now();
  // An early view is dropped, not queued: after one at 0 ms, a call at 60 ms does nothing and one
  // at 100 ms shows the rows as they are then.
  if (!now && time - shown_ < feed_every) return;
  shown_ = time;
  const bool not_started = std::all_of(rows.begin(), rows.end(), [](const BoardRow& row) {
    return row.result == BoardResult::Waiting;
  });
  page_->show(view(not_started && !last_round_.empty() ? last_round_ : rows, status));
}

void StationFeed::round_ended(const std::vector<BoardRow>& rows, const std::string& status) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row still waiting had no board run in this round, so it adds to no count.
    if (rows[i].result != BoardResult::Waiting) board_ended(i, rows[i]);
  }
  last_round_ = rows;
  show(rows, status, true);
}

void StationFeed::board_ended(std::size_t socket, const BoardRow& row) {
  if (sockets_.size() <= socket) sockets_.resize(socket + 1);
  // Whatever is not Passed counts as failed, Unfinished included, so passed and failed add up to
  // boards.
  const bool passed = row.result == BoardResult::Passed;
  ++counts_.boards;
  ++(passed ? counts_.passed : counts_.failed);
  ++(passed ? sockets_[socket].passed : sockets_[socket].failed);
  if (passed && row.attempts <= 1) ++counts_.first_pass;
}

StationView StationFeed::view(const std::vector<BoardRow>& rows, const std::string& status) const {
  StationView view;
  view.job = job_;
  view.counts = counts_;
  view.status = status;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A socket with no ended board yet may lie past the end of sockets_; it shows zeros.
    const Tally tally = i < sockets_.size() ? sockets_[i] : Tally{};
    view.sockets.push_back(socket_tile(rows[i], tally.passed, tally.failed));
  }
  return view;
}

}  // namespace gang
