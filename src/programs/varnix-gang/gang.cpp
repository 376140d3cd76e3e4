#include "programs/varnix-gang/gang.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/host/host_name.h"
#include "platform/host/output_file.h"
#include "programs/common/record_stamps.h"
#include "programs/varnix-gang/board_run.h"
#include "programs/varnix-gang/board_verdict.h"
#include "programs/varnix-gang/failure_action.h"
#include "programs/varnix-gang/gang_record.h"
#include "programs/varnix-gang/gang_serial.h"
#include "programs/varnix-gang/own_sockets.h"
#include "programs/varnix-gang/progress_event.h"
#include "programs/varnix-gang/run_wait.h"

namespace gang {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char key_escape = 0x1B;
constexpr char key_delete = 0x7F;
constexpr auto redraw_every = std::chrono::milliseconds(100);
// How often a run's console and stderr are read while it lasts: they are
// wanted only for a failure's reason and at its end, and a pipe holds far
// more than a run writes meanwhile, so the gang wakes for progress lines
// alone and no child waits on a full pipe.
constexpr auto drain_every = std::chrono::milliseconds(100);
// How long a run that the gang asked to stop may take to end before it is
// killed: this, or the stall time when that is shorter.
constexpr auto most_stop_grace = std::chrono::seconds(10);
constexpr std::string_view host_prefix = "varnix: ";
constexpr std::size_t kept_output = 8192;
constexpr auto resize_look_every = std::chrono::milliseconds(250);
// The bells of a round's end come as varnix's tones do: 300 ms and a pause of 200.
constexpr auto bell_every = std::chrono::milliseconds(500);

RoundKind round_kind(const GangOptions& options) {
  return options.compare ? RoundKind::Compare : RoundKind::Write;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The last line of a stream with text in it, without a carriage return.
std::string last_line(const std::string& text, std::string_view starting = {}) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The default prefix is empty and matches every line.
    if (!line.empty() && line.starts_with(starting)) last = line;
  }
  return last;
}

// A run that failed in its operation ends on the console's verdict
// ("Неудачная запись!"); the console line above it says why (the first
// difference of the check, the block that failed): both go in the table.
std::string with_reason(const std::string& message, const std::string& console,
                        std::optional<varnix::FailureKind> kind) {
  using varnix::FailureKind;
  const bool verdict = kind == FailureKind::EraseFailed || kind == FailureKind::WriteRefused ||
                       kind == FailureKind::VerifyMismatch;
  if (!verdict) return message;
  std::istringstream in(console);
  std::string line, before, last;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    before = std::exchange(last, line);
  }
  if (last != message || before.empty() || before.find("... [") != std::string::npos)
    return message;
  return before + " (" + message + ")";
}

// The "id" of a record line, or none.
std::optional<std::string> record_id(const std::string& line) {
  const auto record = nlohmann::json::parse(line, nullptr, false);
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
    return std::nullopt;
  return record["id"].get<std::string>();
}

// The station's state for the plant: "idle" at a prompt, "running" while
// boards are programmed, "stopped" once the gang has ended; with the
// totals so far and the round under way.
void publish_state(const GangSetup& setup, std::string_view state, int round,
                   const GangTotals& totals) {
  if (setup.publisher == nullptr) return;
  const nlohmann::ordered_json message{
      {"state", state},          {"station", setup.station}, {"round", round},
      {"rounds", totals.rounds}, {"boards", totals.boards},  {"programmed", totals.programmed}};
  setup.publisher->state(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// One board's run while it lasts.
struct LiveRun {
  std::size_t row = 0;
  BoardRun process;
  LineSplitter progress;
  std::string console;  // its stdout, the plain log, for a failure's last words
  std::string host;     // its stderr
  std::optional<ProgressEvent> end;
  std::optional<std::string> last_phase;      // as its progress last named it
  Clock::time_point heard = Clock::now();     // its last progress
  std::optional<Clock::time_point> stopping;  // since the gang asked it to stop
  bool stalled = false;                       // stopped by the gang for its silence
  bool killed = false;
  Clock::time_point started = Clock::now();
  std::chrono::system_clock::time_point started_at = std::chrono::system_clock::now();
  std::filesystem::path record_file;
  bool ended = false;
  bool start_failed = false;  // no varnix ran: the host could not start it
};

class Round : public BoardRuns {
 public:
  Round(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
        const StopSignals& signals, int number, const GangTotals& totals,
        ProgrammedUnits& programmed)
      : setup_(setup),
        table_(table),
        keys_(keys),
        signals_(signals),
        number_(number),
        totals_(totals),
        programmed_(programmed),
        units_(setup.units) {
    for (std::size_t i = 0; i < setup.boards.size(); ++i) {
      BoardRow row;
      row.port = setup.boards[i];
      row.index = static_cast<int>(i) + 1;
      rows_.push_back(row);
    }
  }

  std::vector<BoardRow>& rows() override { return rows_; }
  int stop_signal() const override { return stop_signal_; }
  bool records_failed() const override { return records_failed_; }
  // Runs that ended having touched their board (every exit but a refusal's).
  int touched() const override { return touched_; }
  // The boards whose run was refused (exit code 2), each with its reason.
  const std::vector<std::string>& refused() const override { return refused_; }

  // The operator's key after `prompt`; nullopt when the input ended or a
  // stop signal came.
  std::optional<char> ask(const std::string& prompt) {
    table_.show(rows_, prompt);
    publish_state(setup_, "idle", number_, totals_);
    if (setup_.feed) setup_.feed->show(rows_, prompt, true);
    keys_.discard_typeahead();
    if (keys_.typed_waiting()) return keys_.read_key();
    for (;;) {
      switch (wait_for_key(keys_.wait_handle(), signals_.wait_handle(), resize_look_every)) {
        case KeyWait::Stop:
          stop_signal_ = signals_.take();
          return std::nullopt;
        case KeyWait::Key:
          return keys_.read_key();
        case KeyWait::Timeout:
          // A terminal resized while the prompt waits gets the table laid out anew.
          if (table_.resized()) table_.show(rows_, prompt);
          break;
      }
    }
  }

  // Every board of `which` run once, all at the same time; `key` goes to
  // each run's reset prompt (none: --reset, or no key can come).
  void pass(const std::vector<std::size_t>& which, std::optional<char> key) {
    append_held(which);
    for (std::size_t row : which) launch(row, key);
    table_.show(rows_, "");
    publish_state(setup_, "running", number_, totals_);
    if (setup_.feed) setup_.feed->show(rows_, "", true);
    while (running()) follow_once({}, drain_every);
    runs_.clear();
  }

  // Starts the board of `row`; `key` goes to its reset prompt (none: no key
  // comes to it).
  void launch(std::size_t row, std::optional<char> key) override {
    runs_.push_back(start(row));
    LiveRun& run = *runs_.back();
    if (key) {
      run.process.give_key(*key);
    } else {
      run.process.end_keys();
    }
  }

  bool running() const override {
    return std::any_of(runs_.begin(), runs_.end(), [](const auto& run) { return !run->ended; });
  }

  // One wait over the runs, and over `also` beside them, for at most
  // `timeout`: what the runs said is taken, the stops forwarded and the
  // table drawn. Whether each of `also` is ready.
  std::vector<bool> follow_once(const std::vector<WaitHandle>& also,
                                std::chrono::milliseconds timeout) override {
    std::vector<WaitHandle> watched;
    std::vector<LiveRun*> owners;
    for (const auto& run : runs_) {
      if (run->ended) continue;
      for (WaitHandle handle : run->process.watched()) {
        watched.push_back(handle);
        owners.push_back(run.get());
      }
    }
    watched.insert(watched.end(), also.begin(), also.end());
    const std::vector<bool> ready =
        wait_for_runs(watched, signals_.wait_handle(), std::min(timeout, drain_every));
    forward_stop();
    watch_over();
    std::vector<LiveRun*> woken;
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (ready[i]) woken.push_back(owners[i]);
    }
    const bool drain = Clock::now() - drained_ >= drain_every;
    if (drain) drained_ = Clock::now();
    for (const auto& run : runs_) {
      const bool was_woken = std::find(woken.begin(), woken.end(), run.get()) != woken.end();
      if (!run->ended && (was_woken || drain)) take_outputs(*run, drain);
    }
    if (!table_.terminal() || Clock::now() - drawn_ >= redraw_every) {
      update_elapsed();
      table_.show(rows_, status_);
      if (setup_.feed) setup_.feed->show(rows_, status_);
      drawn_ = Clock::now();
    }
    return {ready.begin() + static_cast<std::ptrdiff_t>(owners.size()), ready.end()};
  }

  // The rows whose runs ended since the last call, each once.
  std::vector<std::size_t> take_ended() override {
    std::vector<std::size_t> ended;
    std::erase_if(runs_, [&](const std::unique_ptr<LiveRun>& run) {
      if (!run->ended) return false;
      ended.push_back(run->row);
      return true;
    });
    return ended;
  }

  // Every run asked to stop as the stop `number` asks the gang.
  void stop_runs(int number) override {
    stop_signal_ = number;
    for (const auto& run : runs_) {
      if (run->ended) continue;
      run->process.stop(number);
      if (!run->stopping) run->stopping = Clock::now();
    }
  }

  // The line under the rows while the runs go on.
  void set_status(std::string status) override { status_ = std::move(status); }

  // Sockets of their own: the next board of `row`, with its unit id (none:
  // the socket's --unit). Its records tell the board before it.
  void begin_board(std::size_t row, const std::optional<std::string>& unit) override {
    BoardRow& board = rows_[row];
    board.attempts = 0;
    ++board.board;
    units_[row] = unit ? unit : setup_.units[row];
    OwnBoard& own = own_[row];
    const auto now = std::chrono::system_clock::now();
    own.previous.reset();
    if (own.last_id && own.started) {
      own.previous = RecordPlace::Previous{
          *own.last_id, std::chrono::duration<double>(now - *own.started).count()};
    }
    own.started = now;
    own.last_id.reset();
  }

  // Whether the unit of `row`'s next board may be programmed; when not, the
  // row and a record of its own say why.
  bool unit_allowed(std::size_t row) override {
    if (setup_.options.allow_repeat || !units_[row]) return true;
    SocketUnits units(rows_.size());
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      labels.push_back(socket_label(rows_[i]));
      if (i == row || rows_[i].result == BoardResult::Running) units[i] = units_[i];
    }
    const std::string refusal = unit_refusals(units, labels, programmed_)[row];
    if (refusal.empty()) return true;
    rows_[row].result = BoardResult::Unfinished;
    rows_[row].phase = "done";
    rows_[row].message = refusal;
    rows_[row].failure = varnix::FailureKind::Option;
    RunWithoutRecord refused = without_record(rows_[row], varnix::exit_refused);
    refused.last_phase = "start";
    append_record(std::nullopt, refused, rows_[row]);
    return false;
  }

  // The unit of `row`'s board, programmed from now on when it passed.
  void note_programmed(std::size_t row) const override {
    if (rows_[row].result == BoardResult::Passed && units_[row]) programmed_.add(*units_[row]);
  }

  // A socket taken out of the round: no run, and `why` in its row.
  void take_out(std::size_t row, const std::string& why) {
    rows_[row].result = BoardResult::Unfinished;
    rows_[row].phase = "done";
    rows_[row].message = why;
  }

  // The round is over: every record held for a retry that did not come
  // was its board's last.
  void end() { append_held({}); }
  // The held records, each the last of its board unless its row is in `retried`.
  void settle(const std::vector<std::size_t>& retried) override { append_held(retried); }

  std::vector<std::size_t> failed() const {
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      // Unfinished boards are left out, so one that was stopped is not tried again.
      if (rows_[i].result == BoardResult::Failed) which.push_back(i);
    }
    return which;
  }

  // Of the sockets in `which`, those whose board may be programmed: a
  // socket whose unit is refused is left out, and the table tells why. With
  // --scan-units each one's id is read first; false when the operator ended
  // the gang instead.
  bool take_units(std::vector<std::size_t>& which) {
    if (setup_.options.scan_units) {
      for (std::size_t i : which) {
        units_[i] = scan(socket_label(rows_[i]));
        if (!units_[i]) return false;
      }
    }
    if (setup_.options.allow_repeat) return true;
    std::vector<std::string> labels;
    SocketUnits units(rows_.size());
    for (const BoardRow& row : rows_) labels.push_back(socket_label(row));
    for (std::size_t i : which) units[i] = units_[i];
    const std::vector<std::string> refusals = unit_refusals(units, labels, programmed_);
    std::erase_if(which, [&](std::size_t i) {
      if (refusals[i].empty()) return false;
      rows_[i].result = BoardResult::Unfinished;
      rows_[i].message = refusals[i];
      rows_[i].failure = varnix::FailureKind::Option;
      // Its record says which unit was refused, and why.
      RunWithoutRecord refused = without_record(rows_[i], varnix::exit_refused);
      refused.last_phase = "start";
      append_record(std::nullopt, refused, rows_[i]);
      return true;
    });
    return true;
  }

  // The units of the boards that passed, programmed from now on.
  void note_programmed() const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].result == BoardResult::Passed && units_[i]) programmed_.add(*units_[i]);
    }
  }

  // Every board still waiting is left unfinished, with a record that says
  // why no run was made for it.
  void give_up(const std::string& why) {
    for (BoardRow& row : rows_) {
      if (row.result != BoardResult::Waiting) continue;
      row.result = BoardResult::Unfinished;
      row.message = why;
      RunWithoutRecord never_run = without_record(row, varnix::exit_failure);
      never_run.last_phase = "reset";
      if (stop_signal_ != 0) never_run.signal = stop_name(stop_signal_);
      append_record(std::nullopt, never_run, row);
    }
  }

 private:
  // One unit id as a barcode scanner types it: its characters, then Enter.
  // nullopt when the operator pressed ESC, the input ended or a stop came.
  std::optional<std::string> scan(const std::string& label) {
    const std::string prompt = "Сканируйте плату " + label;
    std::string id;
    for (;;) {
      // A terminal shows what was typed; a pipe gets the prompt once.
      table_.show(rows_, table_.terminal() ? prompt + ": " + id : prompt);
      if (!keys_.typed_waiting()) {
        const KeyWait waited =
            wait_for_key(keys_.wait_handle(), signals_.wait_handle(), resize_look_every);
        if (waited == KeyWait::Timeout) continue;
        if (waited == KeyWait::Stop) {
          stop_signal_ = signals_.take();
          return std::nullopt;
        }
      }
      const std::optional<char> key = keys_.read_typed();
      if (!key || *key == key_escape) return std::nullopt;
      if (*key == '\r' || *key == '\n') {
        if (!id.empty()) return id;
      } else if (*key == '\b' || *key == key_delete) {
        if (!id.empty()) id.pop_back();
      } else if (static_cast<unsigned char>(*key) >= ' ') {
        id += *key;
      }
    }
  }

  std::unique_ptr<LiveRun> start(std::size_t row_index) {
    auto run = std::make_unique<LiveRun>();
    BoardRow& row = rows_[row_index];
    run->row = row_index;
    ++row.attempts;
    BoardRow fresh;
    fresh.port = row.port;
    fresh.index = row.index;
    fresh.phase = "start";
    fresh.result = BoardResult::Running;
    fresh.attempts = row.attempts;
    fresh.kind = round_kind(setup_.options);
    fresh.tally = row.tally;
    fresh.board = row.board;
    row = fresh;
    // Every run keeps a record: the board's verdict is read from it.
    run->record_file = setup_.scratch /
                       ("record-" + std::to_string(round_of(row)) + "-" +
                        std::to_string(row.index) + "-" + std::to_string(row.attempts) + ".jsonl");
    std::string error;
    if (!run->process.start(setup_.varnix,
                            board_arguments(setup_, row.port, run->record_file, units_[row_index]),
                            error)) {
      run->host = "varnix: " + error + "\n";
      run->ended = true;
      run->start_failed = true;
      finish(*run, 127);
    }
    return run;
  }

  void forward_stop() {
    while (const int number = signals_.take()) stop_runs(number);
  }

  // A run silent for the stall time is stopped as the operator would stop
  // it, and any run that a stop has not ended within the grace is killed:
  // no run holds the gang for ever, not even a stopped (SIGSTOP) one.
  void watch_over() {
    const auto now = Clock::now();
    const auto stall = std::chrono::seconds(setup_.options.stall_seconds);
    const auto stop_grace = std::min<Clock::duration>(stall, most_stop_grace);
    for (const auto& run : runs_) {
      if (run->ended || run->killed) continue;
      if (!run->stopping && now - run->heard >= stall) {
        run->stalled = true;
        run->stopping = now;
        run->process.stop(SIGTERM);
      } else if (run->stopping && now - *run->stopping >= stop_grace) {
        run->killed = true;
        run->process.kill();
      }
    }
  }

  void update_elapsed() {
    // On the virtual clock a run's time is what its progress lines say.
    if (virtual_clock_) return;
    for (const auto& run : runs_) {
      if (!run->ended) rows_[run->row].elapsed = seconds_since(run->started);
    }
  }

  // The run's progress lines; its console and stderr when `drain` says so
  // and once its progress has ended; its end once all three have.
  void take_outputs(LiveRun& run, bool drain) {
    std::string bytes;
    const bool open = run.process.take_progress(bytes);
    if (!bytes.empty()) run.heard = Clock::now();
    run.progress.add(bytes);
    while (auto line = run.progress.next()) take_progress(run, *line);
    if (!drain && open) return;
    run.process.take_outputs(run.console, run.host);
    // Only the last lines tell a failure.
    for (std::string* kept : {&run.console, &run.host}) {
      if (kept->size() > kept_output) kept->erase(0, kept->size() - kept_output);
    }
    if (run.process.outputs_closed()) {
      run.ended = true;
      finish(run, run.process.wait());
    }
  }

  void take_progress(LiveRun& run, const std::string& line) {
    const auto event = parse_progress_line(line);
    if (!event) return;
    if (event->phase != "end") run.last_phase = event->phase;
    if (setup_.publisher) setup_.publisher->progress(socket_label(rows_[run.row]), line);
    BoardRow& row = rows_[run.row];
    if (virtual_clock_) row.elapsed = event->time;
    if (event->phase == "end") {
      run.end = event;
      return;
    }
    const std::string before = row.phase;
    row.phase = event->phase == "link" || event->phase == "load" ? "start" : event->phase;
    // The closing steps have no bar: the last bar's bytes stay in the row.
    if (event->phase != "done") {
      row.done = event->done;
      row.total = event->total;
    }
    // Into a pipe every change of phase has its line, however close they come.
    if (!table_.terminal() && row.phase != before) table_.show(rows_, status_);
  }

  std::string failure_message(const LiveRun& run, int code) const {
    if (run.end && run.end->message && !run.end->message->empty())
      return with_reason(*run.end->message, run.console, run.end->kind);
    if (const std::string said = last_line(run.host, host_prefix); !said.empty())
      return said.substr(host_prefix.size());
    if (code > 128) return "varnix прерван сигналом " + std::to_string(code - 128);
    if (const std::string said = last_line(run.console); !said.empty()) return said;
    return "varnix завершился с кодом " + std::to_string(code);
  }

  // The kind as the run named it (its end line, its record), else as its
  // end shows it.
  std::optional<varnix::FailureKind> failure_kind(const LiveRun& run,
                                                  const std::optional<std::string>& record,
                                                  int code, const std::string& message) const {
    if (stop_signal_ != 0) return varnix::FailureKind::Signal;
    if (run.start_failed) return varnix::FailureKind::Host;
    if (run.end && run.end->kind) return run.end->kind;
    if (record) {
      if (const auto kind = record_failure_kind(*record)) return kind;
    }
    return guessed_failure_kind(code, message);
  }

  std::optional<std::string> take_record(const LiveRun& run) const {
    std::optional<std::string> record;
    if (std::ifstream in(run.record_file); in) {
      std::string line;
      if (std::getline(in, line) && !line.empty()) record = line;
    }
    std::error_code ignored;
    std::filesystem::remove(run.record_file, ignored);
    return record;
  }

  void finish(LiveRun& run, int code) {
    BoardRow& row = rows_[run.row];
    if (!virtual_clock_) row.elapsed = seconds_since(run.started);
    const std::optional<std::string> record = take_record(run);
    const BoardVerdict verdict =
        board_verdict(record, code, {round_kind(setup_.options), setup_.options.verify});
    if (verdict.passed) {
      row.result = BoardResult::Passed;
      row.phase = "done";
      row.done = row.total;
    } else {
      row.result = stop_signal_ != 0 ? BoardResult::Unfinished : BoardResult::Failed;
      row.message =
          stop_signal_ != 0
              ? "прервано сигналом " + stop_name(stop_signal_) + ", этап: " + phase_name(row.phase)
          : run.stalled ? "varnix молчал " + std::to_string(setup_.options.stall_seconds) +
                              " с, этап: " + phase_name(row.phase) + "; прогон остановлен"
          : !verdict.reason.empty() ? verdict.reason
                                    : failure_message(run, code);
      row.phase = "done";
      row.failure = failure_kind(run, record, code, row.message);
    }
    if (code == varnix::exit_refused) {
      refused_.push_back("board " + std::to_string(row.index) + ", port " + port_label(row) + ": " +
                         row.message);
    } else {
      ++touched_;
    }
    RunWithoutRecord left = without_record(row, code);
    const auto ended_at = std::chrono::system_clock::now();
    left.started = varnix::iso8601_time(run.started_at);
    left.ended = varnix::iso8601_time(ended_at);
    left.seconds = std::chrono::duration<double>(ended_at - run.started_at).count();
    left.last_phase = run.last_phase;
    left.stderr_lines = host_lines(run.host);
    left.argv = board_arguments(setup_, row.port, run.record_file);
    left.argv.erase(left.argv.begin());
    // A failed board's record waits for the round to say whether another
    // attempt follows: only then is it known to be the board's last.
    if (verdict.passed || row.attempts > setup_.options.retries || stop_signal_ != 0) {
      append_record(record, left, row);
    } else {
      held_.push_back({record, run.row, left});
    }
  }

  // The held records, each the last of its board unless its board is in
  // `retried`.
  void append_held(const std::vector<std::size_t>& retried) {
    for (const Held& held : held_) {
      const bool again = std::find(retried.begin(), retried.end(), held.row) != retried.end();
      append_record(held.record, held.run, rows_[held.row], !again);
    }
    held_.clear();
  }

  // What the gang itself knows of a board's run, for a record of its own.
  RunWithoutRecord without_record(const BoardRow& row, int code) const {
    RunWithoutRecord run;
    run.version = setup_.version;
    run.started = varnix::iso8601_time(std::chrono::system_clock::now());
    run.ended = run.started;
    run.device = row.port.sim_flash ? "sim" : row.port.device;
    run.exit_code = code;
    if (code > 128) run.signal = stop_name(code - 128);
    run.message = row.message;
    run.kind = row.failure;
    run.verify_requested = setup_.options.verify && !setup_.options.compare;
    run.session = setup_.session;
    run.unit = units_[static_cast<std::size_t>(row.index - 1)];
    return run;
  }

  static std::vector<std::string> host_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(host_prefix)) lines.push_back(line.substr(host_prefix.size()));
    }
    return lines;
  }

  static const char* result_word(BoardResult result) {
    return result == BoardResult::Passed       ? "passed"
           : result == BoardResult::Unfinished ? "unfinished"
                                               : "failed";
  }

  // Sets count as the gang's rounds; a socket of its own counts its boards.
  int round_of(const BoardRow& row) const { return own_sockets() ? row.board : number_; }
  bool own_sockets() const { return setup_.options.sockets == SocketMode::Own; }

  void append_record(const std::optional<std::string>& record, const RunWithoutRecord& run,
                     const BoardRow& row, bool final = true) {
    if (!setup_.options.report_file) return;
    RecordPlace place;
    place.round = round_of(row);
    place.index = row.index;
    place.attempt = row.attempts;
    place.port = row.port.sim_flash ? "sim:" + *row.port.sim_flash : row.port.device;
    place.label = socket_label(row);
    place.result = result_word(row.result);
    place.message = row.message;
    place.session = setup_.session;
    place.final = final;
    OwnBoard* own = nullptr;
    if (own_sockets()) {
      own = &own_[static_cast<std::size_t>(row.index - 1)];
      place.own = true;
      place.start = varnix::iso8601_time(own->started.value_or(std::chrono::system_clock::now()));
      place.previous = own->previous;
    }
    const std::filesystem::path& file = *setup_.options.report_file;
    varnix::platform::OutputWriter out({file, true}, "the records file " + file.string());
    const std::string record_line = gang_record_line(record, run, place, setup_.image.files());
    // The next board in the socket names this one by its last record.
    if (own && final) own->last_id = record_id(record_line);
    if (setup_.publisher) setup_.publisher->record(record_line);
    const std::string line = record_line + "\n";
    std::string error;
    // An append goes in one write at the commit: the lines never mix.
    if (out.open(error) && out.write(line.data(), line.size()) && out.commit(error)) return;
    if (error.empty()) error = out.failure();
    std::cerr << "varnix-gang: " << error << '\n';
    records_failed_ = true;
  }

  const GangSetup& setup_;
  BoardTable& table_;
  const OperatorKeys& keys_;
  const StopSignals& signals_;
  int number_;
  const GangTotals& totals_;
  ProgrammedUnits& programmed_;
  SocketUnits units_;
  std::vector<BoardRow> rows_;
  bool virtual_clock_ =
      std::find(setup_.options.varnix_args.begin(), setup_.options.varnix_args.end(),
                "--clock=virtual") != setup_.options.varnix_args.end();
  struct Held {
    std::optional<std::string> record;
    std::size_t row;
    RunWithoutRecord run;
  };
  std::vector<Held> held_;
  std::vector<std::unique_ptr<LiveRun>> runs_;
  Clock::time_point drawn_{};
  Clock::time_point drained_ = Clock::now();
  std::string status_;
  // Sockets of their own: each one's board under way and the board before it.
  struct OwnBoard {
    std::optional<std::chrono::system_clock::time_point> started;
    std::optional<std::string> last_id;  // of the board's last record
    std::optional<RecordPlace::Previous> previous;
  };
  std::vector<OwnBoard> own_ = std::vector<OwnBoard>(setup_.boards.size());
  int stop_signal_ = 0;
  bool records_failed_ = false;
  int touched_ = 0;
  std::vector<std::string> refused_;
};

std::string board_labels(const std::vector<BoardRow>& rows, const std::vector<std::size_t>& which) {
  std::string text;
  for (std::size_t i : which) text += (text.empty() ? "" : ", ") + socket_label(rows[i]);
  return text;
}

// One bell when every board passed, three when any did not.
void ring(BoardTable& table, bool all_passed) {
  for (int bell = 0; bell < (all_passed ? 1 : 3); ++bell) {
    if (bell > 0) std::this_thread::sleep_for(bell_every);
    table.bell();
  }
}

// No key at all, from ended input or a stop signal, counts as a refusal, just as ESC does.
bool ends(std::optional<char> key) { return !key || *key == key_escape; }

// How a prompt was left without a key that goes on, on stderr: a stop
// signal, the end of the input, or ESC where `escape_said` (the reset that
// the operator refused).
void say_prompt_left(const Round& round, std::optional<char> key, std::string_view prompt,
                     std::string_view after, bool escape_said) {
  std::string said;
  if (round.stop_signal() != 0) {
    said = "ended by " + stop_name(round.stop_signal()) + " at " + std::string(prompt);
  } else if (!key) {
    said = "standard input ended at " + std::string(prompt) + "; taken as ESC";
  } else if (escape_said) {
    said = "ESC at " + std::string(prompt);
  } else {
    return;
  }
  std::cerr << "varnix-gang: " << said << after << '\n';
}

// The first pass of a round and its retries; false when the gang stops.
// The sockets that the retry policy tries again, of those that failed.
std::vector<std::size_t> to_retry(Round& round, const GangOptions& options) {
  std::vector<std::size_t> again;
  for (std::size_t i : round.failed()) {
    if (retried(options, round.rows()[i].failure)) again.push_back(i);
  }
  return again;
}

// Each socket's boards that failed one after another, and the sockets taken
// out for it (--stop-after): the fault is likely the fixture's.
struct SocketWatch {
  std::vector<int> in_a_row;
  std::vector<std::string> out;  // why, for a socket taken out

  explicit SocketWatch(std::size_t sockets) : in_a_row(sockets, 0), out(sockets) {}

  // After a round: a board that failed counts, one that passed starts anew.
  void count(const std::vector<BoardRow>& rows, const std::optional<int>& limit) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!out[i].empty()) continue;
      if (rows[i].result == BoardResult::Passed) in_a_row[i] = 0;
      if (rows[i].result == BoardResult::Failed) ++in_a_row[i];
      if (!limit || in_a_row[i] < *limit) continue;
      out[i] = socket_taken_out_words(socket_label(rows[i]), in_a_row[i]);
      std::cerr << "varnix-gang: " << out[i] << '\n';
    }
  }
  bool any_left() const {
    return std::any_of(out.begin(), out.end(), [](const std::string& why) { return why.empty(); });
  }
};

bool run_round(Round& round, const GangSetup& setup, int number, std::optional<char> key,
               const SocketWatch& watch) {
  const bool no_reset_key = !asks_for_reset(setup.options);
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < setup.boards.size(); ++i) {
    if (watch.out[i].empty()) {
      all.push_back(i);
    } else {
      round.take_out(i, watch.out[i]);
    }
  }
  if (!round.take_units(all)) {
    round.give_up(round.stop_signal() != 0 ? "прервано до сброса плат" : "платы не сканированы");
    return false;
  }
  if (all.empty()) return true;
  if (number == 1 && !no_reset_key) {
    key = round.ask("Сбросьте все платы и нажмите любую клавишу (ESC - отказ)...");
    if (ends(key)) {
      round.give_up(round.stop_signal() != 0 ? "прервано до сброса плат" : "сброс не подтвержден");
      say_prompt_left(round, key, "the reset prompt", "; no board was touched", true);
      return false;
    }
  }
  round.pass(all, no_reset_key ? std::nullopt : key);
  for (int retry = 1; retry <= setup.options.retries && round.stop_signal() == 0; ++retry) {
    const std::vector<std::size_t> again = to_retry(round, setup.options);
    if (again.empty()) break;
    std::optional<char> retry_key;
    if (!no_reset_key) {
      retry_key = round.ask(
          std::string(again.size() == 1 ? "Сбросьте снова плату " : "Сбросьте снова платы ") +
          board_labels(round.rows(), again) + " и нажмите клавишу (ESC - без повтора)");
      if (ends(retry_key)) {
        say_prompt_left(round, retry_key, "the prompt for a retry", "", false);
        break;
      }
    }
    round.pass(again, retry_key);
  }
  return round.stop_signal() == 0;
}

}  // namespace

std::string gang_station(const GangOptions& options) {
  constexpr std::string_view option = "--station=";
  std::optional<std::string> station;
  for (const std::string& arg : options.varnix_args) {
    if (arg.starts_with(option)) station = arg.substr(option.size());
  }
  if (!station || station->empty()) station = varnix::platform::host_name();
  return station.value_or("unknown");
}

namespace {

bool starts_on_lid(const GangSetup& setup, const BoardPort& port) {
  for (std::size_t i = 0; i < setup.boards.size() && i < setup.switches.size(); ++i) {
    if (setup.boards[i].label == port.label && setup.switches[i]) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> board_arguments(const GangSetup& setup, const BoardPort& port,
                                         const std::filesystem::path& record_file,
                                         const std::optional<std::string>& unit) {
  std::vector<std::string> args{setup.varnix};
  for (const std::string& arg : setup.image.arguments(setup.options.varnix_args)) {
    if (arg != "--verify") args.push_back(arg);
  }
  // The board's own: its socket (for the serial log) and its unit.
  args.push_back("--socket=" + port.label);
  if (unit) args.push_back("--unit=" + *unit);
  if (port.sim_flash) {
    args.push_back("--port=sim");
    args.push_back("--sim-flash=" + *port.sim_flash);
    // A simulated socket that starts on its lid has its board in it only
    // while the lid is closed, in the run as between runs.
    if (starts_on_lid(setup, port)) {
      args.push_back("--sim-lid=" + lid_file(port));
      if (setup.options.sim_new_board) args.emplace_back("--sim-new-board");
    }
  } else {
    args.push_back("--port=" + port.device);
  }
  if (setup.options.compare) {
    args.push_back("--compare");
  } else if (setup.options.verify) {
    args.push_back("--verify");
  }
  // The console that the gang reads a failure's reason from, in the table's own set.
  const bool charset_given = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg.starts_with("--charset=");
  });
  if (!charset_given) args.push_back("--charset=UTF-8");
  // What every record names: the operator (as asked, where asked), the job.
  if (setup.options.operator_name && *setup.options.operator_name != "ask")
    args.push_back("--operator=" + *setup.options.operator_name);
  if (setup.options.product) args.push_back("--product=" + *setup.options.product);
  if (setup.options.work_order) args.push_back("--work-order=" + *setup.options.work_order);
  args.push_back("--progress=fd:" + std::to_string(child_progress_fd));
  args.push_back("--report=" + record_file.string());
  return args;
}

namespace {

// Before a set's prompt: "" when the serial numbers left cover the whole
// set (or none are given); otherwise the gang stops here, with the table's
// words, and `exit_code` takes the gang's code.
bool serial_numbers_left(const GangSetup& setup, BoardTable& table, int number, int& exit_code) {
  if (!setup.serial) return true;
  std::string host_error;
  const std::string shortage = serial_shortage(*setup.serial, setup.boards.size(), host_error);
  if (shortage.empty()) return true;
  if (!host_error.empty()) {
    std::cerr << "varnix-gang: " << host_error << '\n';
    table.finish("");
  } else {
    table.finish(shortage + "\n");
  }
  // Before the first set nothing was tried; later the gang stops short.
  exit_code = std::max(exit_code, number == 1 ? varnix::exit_refused : varnix::exit_failure);
  return false;
}

int run_rounds(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
               const StopSignals& signals, GangTotals& totals) {
  int exit_code = varnix::exit_success;
  int touched = 0;  // runs that reached their board, in every round
  std::optional<char> key;
  std::vector<std::string> seen_on_disk;
  SocketWatch watch(setup.boards.size());
  ProgrammedUnits programmed;
  if (setup.options.report_file) programmed.read_records(*setup.options.report_file);
  for (int number = 1;; ++number) {
    if (!serial_numbers_left(setup, table, number, exit_code)) break;
    Round round(setup, table, keys, signals, number, totals, programmed);
    if (number > 1) {
      key =
          round.ask("Следующие платы: установите, сбросьте и нажмите клавишу (q, ESC - конец)...");
      if (ends(key) || *key == 'q' || *key == 'Q') {
        table.finish(totals_text(totals));
        say_prompt_left(round, key, "the prompt for the next boards", "", false);
        // A stop signal at the prompt ends the gang as it ends a round.
        if (round.stop_signal() != 0) exit_code = std::max(exit_code, varnix::exit_failure);
        break;
      }
      // The round programs the locked copy all the same; the operator hears why.
      for (const std::string& line : setup.image.changed_on_disk(seen_on_disk))
        std::cerr << "varnix-gang: " << line << '\n';
    }
    const bool going_on = run_round(round, setup, number, key, watch);
    round.note_programmed();
    round.end();
    const std::vector<BoardRow>& rows = round.rows();
    totals.rounds += 1;
    for (std::size_t i = 0; i < rows.size(); ++i) totals.boards += watch.out[i].empty() ? 1 : 0;
    totals.programmed +=
        static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const BoardRow& row) {
          return row.result == BoardResult::Passed;
        }));
    table.finish_round(rows, round_kind(setup.options));
    if (setup.feed) setup.feed->round_ended(rows, verdict_text(rows));
    const bool all_passed = std::all_of(rows.begin(), rows.end(), [](const BoardRow& row) {
      return row.result == BoardResult::Passed;
    });
    if (setup.options.bells) ring(table, all_passed);
    if (!all_passed) exit_code = std::max(exit_code, varnix::exit_failure);
    if (round.records_failed()) exit_code = std::max(exit_code, varnix::exit_failure);
    touched += round.touched();
    if (!round.refused().empty()) {
      // Refused runs before any board was touched are the gang's refusal;
      // after one was, a port that cannot work ends the gang as a failure.
      if (touched == 0) return varnix::exit_refused;
      for (const std::string& board : round.refused())
        std::cerr << "varnix-gang: " << board << "; the gang ends\n";
      return std::max(exit_code, varnix::exit_failure);
    }
    if (!going_on) {
      if (setup.options.repeat && totals.rounds > 1) table.finish(totals_text(totals));
      return std::max(exit_code, varnix::exit_failure);
    }
    if (!setup.options.repeat) break;
    watch.count(rows, setup.options.stop_after);
    if (!watch.any_left()) {
      table.finish(totals_text(totals));
      return std::max(exit_code, varnix::exit_failure);
    }
  }
  return exit_code;
}

}  // namespace

namespace {

int run_own_sockets(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
                    const StopSignals& signals, GangTotals& totals) {
  ProgrammedUnits programmed;
  if (setup.options.report_file) programmed.read_records(*setup.options.report_file);
  Round round(setup, table, keys, signals, 1, totals, programmed);
  return run_sockets_of_their_own(setup, table, keys, totals, round);
}

}  // namespace

bool open_start_switches(GangSetup& setup, std::string& error) {
  setup.switches.clear();
  setup.switches.resize(setup.boards.size());
  if (setup.options.sockets != SocketMode::Own) return true;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < setup.boards.size(); ++i)
    labels.push_back(setup.boards[i].label.empty() ? std::to_string(i + 1) : setup.boards[i].label);
  std::vector<std::optional<varnix::platform::StartLine>> lines;
  if (!socket_start_lines(setup.options, labels, lines, error)) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i]) continue;
    setup.switches[i] = open_start_switch(setup.boards[i], *lines[i], error);
    if (!setup.switches[i]) return false;
  }
  return true;
}

int run_gang(const GangSetup& setup, BoardTable& table, const OperatorKeys& keys,
             const StopSignals& signals) {
  GangTotals totals;
  if (setup.options.sockets == SocketMode::Own)
    return run_own_sockets(setup, table, keys, signals, totals);
  const int exit_code = run_rounds(setup, table, keys, signals, totals);
  publish_state(setup, "stopped", totals.rounds, totals);
  return exit_code;
}

}  // namespace gang
