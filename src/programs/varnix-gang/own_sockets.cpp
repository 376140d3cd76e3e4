#include "programs/varnix-gang/own_sockets.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "board/board.h"
#include "programs/varnix-gang/failure_action.h"
#include "programs/varnix-gang/gang_serial.h"
#include "programs/varnix-gang/socket_cycle.h"
#include "programs/varnix-gang/station_feed.h"
#include "programs/varnix-gang/typed_start.h"

namespace gang {
namespace {

using Clock = std::chrono::steady_clock;
using varnix::platform::WaitHandle;

constexpr char key_enter = '\r';
constexpr char key_escape = 0x1B;
constexpr char key_delete = 0x7F;
// The longest wait of the loop: the runs' outputs are read at least so often.
constexpr auto most_wait = std::chrono::milliseconds(100);
// How often a simulated lid is looked at: a file has no wait of its own.
constexpr auto most_lid_look = std::chrono::milliseconds(100);
constexpr auto least_lid_look = std::chrono::milliseconds(10);

bool is_q(char key) { return key == 'q' || key == 'Q'; }
bool only_qs(const std::string& typed) {
  return typed.find_first_not_of("qQ") == std::string::npos;
}

varnix::platform::Nanos nanos_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The station's state with each socket's: the plant sees what the table shows.
void publish_own_state(const GangSetup& setup, std::string_view state,
                       const std::vector<BoardRow>& rows, const GangTotals& totals) {
  if (setup.publisher == nullptr) return;
  nlohmann::ordered_json sockets = nlohmann::ordered_json::array();
  for (const BoardRow& row : rows) {
    const SocketTally tally = row.tally.value_or(SocketTally{});
    const SocketTile tile = socket_tile(row, tally.passed, tally.failed);
    sockets.push_back({{"label", tile.label},
                       {"state", tile.state},
                       {"phase", tile.phase},
                       {"passed", tile.passed},
                       {"failed", tile.failed}});
  }
  const nlohmann::ordered_json message{{"state", state},
                                       {"station", setup.station},
                                       {"sockets", sockets},
                                       {"boards", totals.boards},
                                       {"programmed", totals.programmed}};
  setup.publisher->state(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

class OwnSockets {
 public:
  OwnSockets(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
             GangTotals& totals, BoardRuns& round)
      : setup_(setup),
        table_(table),
        keys_(keys),
        totals_(totals),
        round_(round),
        in_a_row_(setup.boards.size(), 0) {
    const auto debounce = std::chrono::milliseconds(setup.options.debounce_ms);
    lid_every_ = std::clamp<std::chrono::milliseconds>(debounce / 2, least_lid_look, most_lid_look);
    for (std::size_t i = 0; i < setup.boards.size(); ++i) {
      cycles_.emplace_back(setup.switches[i] != nullptr,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(debounce).count());
      labels_.push_back(socket_label(round.rows()[i]));
      round.rows()[i].tally = SocketTally{};
      if (!setup.switches[i]) keyed_ = true;
      if (setup.switches[i]) switched_ = true;
    }
  }

  // Every socket's boards until the operator ends the session; the exit code.
  int run() {
    read_switches(true);
    show();
    while (!ending_ || round_.running()) {
      step();
      show();
    }
    table_.leave(round_.rows(), totals_text(totals_));
    if (round_.stop_signal() != 0)
      std::cerr << "varnix-gang: ended by " << stop_name(round_.stop_signal()) << '\n';
    if (round_.stop_signal() != 0 || round_.records_failed()) failed_ = true;
    // A run refused before any board was touched is the gang's refusal.
    if (!round_.refused().empty() && round_.touched() == 0) return varnix::exit_refused;
    return failed_ ? varnix::exit_failure : varnix::exit_success;
  }

 private:
  void step() {
    std::vector<WaitHandle> also;
    if (!keys_ended_) also.push_back(keys_.wait_handle());
    std::vector<std::size_t> waited;  // the sockets whose switch has a wait
    for (std::size_t i = 0; i < setup_.switches.size(); ++i) {
      const auto& line = setup_.switches[i];
      if (!line || line->wait_handle() == varnix::platform::no_wait_handle) continue;
      also.push_back(line->wait_handle());
      waited.push_back(i);
    }
    const std::vector<bool> ready = round_.follow_once(also, next_look());
    if (round_.stop_signal() != 0) ending_ = true;
    after_runs();
    const std::size_t first_line = keys_ended_ ? 0 : 1;
    if (!keys_ended_ && (ready[0] || keys_.typed_waiting())) take_keys();
    for (std::size_t k = 0; k < waited.size(); ++k) {
      if (ready[first_line + k]) read_switch(waited[k]);
    }
    read_switches(false);
  }

  // How long the next wait may last: till the next look at a lid, or a
  // change of a switch that would count by then.
  std::chrono::milliseconds next_look() const {
    auto wait = most_wait;
    const auto now = nanos_now();
    for (std::size_t i = 0; i < cycles_.size(); ++i) {
      if (!setup_.switches[i]) continue;
      if (setup_.switches[i]->wait_handle() == varnix::platform::no_wait_handle)
        wait = std::min(wait, lid_every_);
      if (const auto at = cycles_[i].settles_at()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(std::max<varnix::platform::Nanos>(*at - now, 0)));
        wait = std::min(wait, left + std::chrono::milliseconds(1));
      }
    }
    return wait;
  }

  // The lids at their interval, and any switch whose change would count by now.
  void read_switches(bool all) {
    const bool look_at_lids = all || Clock::now() - lids_looked_ >= lid_every_;
    if (look_at_lids) lids_looked_ = Clock::now();
    const auto now = nanos_now();
    for (std::size_t i = 0; i < cycles_.size(); ++i) {
      if (!setup_.switches[i]) continue;
      const bool polled = setup_.switches[i]->wait_handle() == varnix::platform::no_wait_handle;
      const auto at = cycles_[i].settles_at();
      if (all || (polled && look_at_lids) || (at && *at <= now)) read_switch(i);
    }
  }

  void read_switch(std::size_t i) {
    if (cycles_[i].state() == SocketState::Out) return;
    const std::optional<bool> seated = setup_.switches[i]->seated();
    if (!seated) return lost_switch(i, "its start line cannot be read any more");
    switch (cycles_[i].switch_read(*seated, nanos_now())) {
      case SocketCycle::Event::Start:
        start_board(i, std::nullopt);
        break;
      case SocketCycle::Event::TakenOut:
        taken_out(i);
        break;
      case SocketCycle::Event::None:
        break;
    }
  }

  // A socket whose switch is gone (its adapter unplugged) starts no more boards.
  void lost_switch(std::size_t i, const std::string& why) {
    BoardRow& row = round_.rows()[i];
    std::cerr << "varnix-gang: socket " << socket_label(row) << ", port " << port_label(row) << ": "
              << why << "; the socket is taken out\n";
    cycles_[i].take_out();
    row.result = BoardResult::Unfinished;
    row.phase = "done";
    row.message = "гнездо " + socket_label(row) + " отключено: линия старта не читается";
    failed_ = true;
    end_when_all_out();
  }

  void end_when_all_out() {
    if (std::all_of(cycles_.begin(), cycles_.end(),
                    [](const SocketCycle& cycle) { return cycle.state() == SocketState::Out; }))
      ending_ = true;
  }

  void take_keys() {
    do {
      const std::optional<char> key = keys_.read_typed();
      if (!key) {
        keys_ended_ = true;
        // With no key to come, a station whose sockets all start on keys has
        // no more boards.
        if (!switched_) ending_ = true;
        return;
      }
      if (*key == key_escape) {
        quit();
      } else if (*key == key_enter || *key == '\n') {
        take_line(std::exchange(typed_, {}));
      } else if (*key == '\b' || *key == key_delete) {
        if (!typed_.empty()) typed_.pop_back();
      } else if (is_q(*key) && only_qs(typed_) && !keys_.typed_waiting()) {
        // One key, as at a prompt, or q again before the first was read; a
        // scanner's id comes all at once, with its Enter.
        for (std::size_t q = 0; q <= typed_.size(); ++q) quit();
        typed_.clear();
      } else if (static_cast<unsigned char>(*key) >= ' ') {
        typed_ += *key;
      }
    } while (keys_.typed_waiting());
  }

  void take_line(const std::string& line) {
    if (line == "q" || line == "Q") return quit();
    const TypedStart typed = typed_start(line, labels_, held_unit_);
    if (!typed.socket) return;
    const std::size_t i = *typed.socket;
    if (cycles_[i].key_start()) start_board(i, typed.unit);
  }

  // q or ESC: the session ends once the running boards are done; again: the
  // runs are stopped as Ctrl-C stops them.
  void quit() {
    if (ending_ && round_.running()) round_.stop_runs(SIGINT);
    ending_ = true;
  }

  void start_board(std::size_t i, const std::optional<std::string>& unit) {
    SocketCycle& cycle = cycles_[i];
    if (ending_) {
      cycle.run_ended(false);
      return;
    }
    if (!numbers_left()) return cycle_refused(i);
    round_.begin_board(i, unit);
    if (!round_.unit_allowed(i)) return cycle_refused(i);
    // The board gets the locked copy all the same; the operator hears why.
    for (const std::string& line : setup_.image.changed_on_disk(seen_on_disk_))
      std::cerr << "varnix-gang: " << line << '\n';
    launch(i);
    publish();
  }

  // The run has the socket's port; its switch lets go of it meanwhile where
  // a port is one process's at a time.
  void launch(std::size_t i) {
    if (setup_.switches[i]) setup_.switches[i]->release();
    round_.launch(i, reset_key());
  }

  void cycle_refused(std::size_t i) {
    if (cycles_[i].run_ended(false) == SocketCycle::Event::TakenOut) out_after_run(i);
  }

  // Whether a serial number is left for one more board beside those that run.
  bool numbers_left() {
    if (!setup_.serial) return true;
    std::string host_error;
    const std::size_t running = static_cast<std::size_t>(
        std::count_if(round_.rows().begin(), round_.rows().end(),
                      [](const BoardRow& row) { return row.result == BoardResult::Running; }));
    const std::string shortage = serial_shortage(*setup_.serial, running + 1, host_error);
    if (shortage.empty()) return true;
    std::cerr << "varnix-gang: " << (host_error.empty() ? shortage : host_error) << '\n';
    failed_ = true;
    ending_ = true;
    return false;
  }

  std::optional<char> reset_key() const {
    if (!asks_for_reset(setup_.options)) return std::nullopt;
    return key_enter;  // the socket's start is the run's key
  }

  void after_runs() {
    std::vector<std::size_t> again, done, lost;
    for (std::size_t i : round_.take_ended()) {
      const BoardRow& row = round_.rows()[i];
      std::string error;
      const bool had_again = !setup_.switches[i] || setup_.switches[i]->take_again(error);
      if (!had_again) {
        lost.push_back(i);
        std::cerr << "varnix-gang: " << error << '\n';
      }
      // A board taken out while it ran is not tried again, in an empty
      // socket or on the board seated since.
      const bool seated = cycles_[i].board_in();
      const bool retry = had_again && seated && row.result == BoardResult::Failed &&
                         row.attempts <= setup_.options.retries &&
                         retried(setup_.options, row.failure) && round_.stop_signal() == 0;
      (retry ? again : done).push_back(i);
    }
    round_.settle(again);
    // A retry runs at once, on its socket alone.
    for (std::size_t i : again) launch(i);
    for (std::size_t i : done) board_done(i);
    for (std::size_t i : lost) lost_switch(i, "its start line cannot be had again");
    if (round_.refused().size() > refused_said_) {
      for (; refused_said_ < round_.refused().size(); ++refused_said_)
        std::cerr << "varnix-gang: " << round_.refused()[refused_said_] << "; the gang ends\n";
      failed_ = true;
      ending_ = true;
    }
    if (!again.empty() || !done.empty()) publish();
  }

  void board_done(std::size_t i) {
    BoardRow& row = round_.rows()[i];
    const bool passed = row.result == BoardResult::Passed;
    ++totals_.boards;
    if (passed) ++totals_.programmed;
    ++(passed ? row.tally->passed : row.tally->failed);
    round_.note_programmed(i);
    if (setup_.feed) setup_.feed->board_ended(i, row);
    if (!passed) failed_ = true;
    if (setup_.options.bells) {
      for (int bell = 0; bell < (passed ? 1 : 3); ++bell) table_.bell();
    }
    count_in_a_row(i);
    if (cycles_[i].run_ended(false) == SocketCycle::Event::TakenOut) out_after_run(i);
  }

  // The board left while it ran; one seated since is a new board, started now.
  void out_after_run(std::size_t i) {
    taken_out(i);
    if (cycles_[i].start_seated()) start_board(i, std::nullopt);
  }

  // --stop-after: a socket whose boards fail so often in a row is taken out.
  void count_in_a_row(std::size_t i) {
    BoardRow& row = round_.rows()[i];
    if (row.result == BoardResult::Passed) in_a_row_[i] = 0;
    if (row.result == BoardResult::Failed) ++in_a_row_[i];
    const auto& limit = setup_.options.stop_after;
    if (!limit || in_a_row_[i] < *limit) return;
    const std::string why = socket_taken_out_words(socket_label(row), in_a_row_[i]);
    std::cerr << "varnix-gang: " << why << '\n';
    cycles_[i].take_out();
    row.result = BoardResult::Unfinished;
    row.message = why;
    end_when_all_out();
  }

  // The board left its socket: the row waits for the next, which, in a
  // simulated socket with --sim-new-board, comes erased.
  void taken_out(std::size_t i) {
    BoardRow& row = round_.rows()[i];
    BoardRow waiting;
    waiting.port = row.port;
    waiting.index = row.index;
    waiting.tally = row.tally;
    waiting.board = row.board;
    row = waiting;
    if (setup_.options.sim_new_board && row.port.sim_flash) {
      std::string error;
      if (!board::erase_flash_file(*row.port.sim_flash, error))
        std::cerr << "varnix-gang: " << error << '\n';
    }
    publish();
  }

  std::string status() const {
    const std::string counts = "Годных: " + std::to_string(totals_.programmed) +
                               ", брак: " + std::to_string(totals_.boards - totals_.programmed);
    if (ending_) return counts + ". Завершение: ждём работающие гнёзда (q - прервать)";
    const std::string starts =
        keyed_ && !keys_ended_ ? "наберите метку гнезда и Enter" : "гнёзда стартуют по своей линии";
    std::string text = counts + ". Старт: " + starts + " (q, ESC - конец)";
    if (held_unit_) text += "; плата " + *held_unit_ + ": какое гнездо?";
    if (table_.terminal() && !typed_.empty()) text += ": " + typed_;
    return text;
  }

  void show() {
    const std::string line = status();
    round_.set_status(line);
    if (line == shown_status_) return;
    shown_status_ = line;
    table_.show(round_.rows(), line);
    if (setup_.feed) setup_.feed->show(round_.rows(), line, true);
  }

  void publish() const {
    publish_own_state(setup_, round_.running() ? "running" : "idle", round_.rows(), totals_);
  }

  const GangSetup& setup_;
  BoardTable& table_;
  const OperatorKeys& keys_;
  GangTotals& totals_;
  BoardRuns& round_;
  std::vector<SocketCycle> cycles_;
  std::vector<std::string> labels_;
  std::vector<int> in_a_row_;
  std::chrono::milliseconds lid_every_{most_lid_look};
  Clock::time_point lids_looked_{};
  bool keyed_ = false;     // some socket starts on a key
  bool switched_ = false;  // some socket starts on its switch
  bool keys_ended_ = false;
  bool ending_ = false;
  bool failed_ = false;
  std::string typed_;
  std::optional<std::string> held_unit_;
  std::size_t refused_said_ = 0;
  std::vector<std::string> seen_on_disk_;
  std::string shown_status_;
};

}  // namespace

int run_sockets_of_their_own(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
                             GangTotals& totals, BoardRuns& runs) {
  OwnSockets sockets(setup, table, keys, totals, runs);
  const int exit_code = sockets.run();
  publish_own_state(setup, "stopped", runs.rows(), totals);
  return exit_code;
}

}  // namespace gang
