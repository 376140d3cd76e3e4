// Sockets of their own under faults: sessions of four simulated sockets that
// start on their lids (--sockets=own --start-line=cts --sim-new-board), in
// which the test seats and takes out boards at random times through each
// socket's FILE.lid: some taken out while their run goes on, some left
// seated long after their verdict, some seated or taken out for less than
// the debounce. Each run draws what the set soak's boards draw, or runs on
// the real clock, long enough to be taken out in the middle; q, a second q
// and stop signals end the sessions at random times. Over every session: no
// board that the gang called programmed holds other than the image when it
// is taken out, no board is programmed twice in one seating, every board
// that the gang started has one final record, every session ends within its
// time, and no input changes. The gang's starts, debounce and watch over
// silent runs are on the real clock: the suite runs alone.
//
// VARNIX_SOAK_SESSIONS and VARNIX_SOAK_SEED set the sessions (8) and the seed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gang_soak.h"
#include "tests/support/record_schema.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using Json = nlohmann::json;

constexpr int sockets = 4;
constexpr auto debounce = 50ms;  // the gang's own
// A lid open this long is surely seen open: two looks a debounce apart.
constexpr auto surely_seen = 150ms;
// A seating that long, with its socket free, surely starts its board.
constexpr auto surely_started = 1500ms;
// After q or a stop signal: the running boards' end (a run on the real
// clock, 3 s, and its retry), a silent run's watch (1 s) and the kill after
// a stop (10 s), with a wide margin for a loaded host.
constexpr auto end_limit = 30s;
// Each socket's runs that draw a case; later ones only work.
constexpr int drawn_runs = 40;

struct Counts {
  int sessions = 0;
  int seatings = 0;
  int bounces = 0;            // seated for less than the debounce
  int left_seated = 0;        // taken out a second or more after the verdict
  int taken_out_early = 0;    // taken out before their verdict
  int taken_out_running = 0;  // of them, while their board's run went on
  int seated_on_a_run = 0;    // seated while the last board's run went on
  int boards = 0;             // final records
  int programmed = 0;         // of them, called programmed
  int retried = 0;            // boards with more than one attempt
  int false_programmed = 0;   // called programmed, taken out with another FLASH
  int programmed_twice = 0;   // seatings with two final records
  int started_unseated = 0;   // final records of no seating or of a bounce
  int without_final = 0;      // boards started that have no single final record
  int not_started = 0;        // long seatings of a free socket never started
  int counts_differ = 0;      // table's total against the records
  int over_time = 0;
  int inputs_changed = 0;
  Clock::duration longest_end{};
};

// One board in a socket as the test handled it: its lid made at `in`, and
// taken out at `out`. A lid away for less than the debounce is the same
// board still seated.
struct Seating {
  Wall::time_point in;
  Clock::time_point in_steady;
  std::optional<Clock::time_point> out;
  bool bounce = false;       // in for less than the debounce, at once
  bool clear_before = true;  // the gap before it surely seen
  bool verdict_at_out = false;
  Bytes flash_at_out;
  Clock::time_point verdict_seen{};
  std::string moves;  // what the test did, for a failure's message
};

// The test's hand on one socket.
struct Hand {
  std::vector<Seating> seatings;
  bool seated = false;
  bool last_was_bounce = false;
  bool until_verdict = false;  // out once the verdict is in, `extra` later
  Clock::duration extra{};
  Clock::time_point next{};
  Clock::time_point out_began{};
  Clock::time_point out_done{};
};

// "2027-01-03T22:52:56.329+00:00" as the records write their times.
std::optional<Wall::time_point> record_time(const Json& text) {
  if (!text.is_string()) return std::nullopt;
  std::tm tm{};
  int millis = 0, zone_hours = 0, zone_minutes = 0;
  char sign = '+';
  if (std::sscanf(text.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &tm.tm_year,
                  &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &sign,
                  &zone_hours, &zone_minutes) != 10)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const auto zone = std::chrono::minutes((zone_hours * 60 + zone_minutes) * (sign == '-' ? -1 : 1));
  return Wall::from_time_t(timegm(&tm)) + std::chrono::milliseconds(millis) - zone;
}

// Whether the started gang has ended, leaving it to be waited for.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class OwnSocketsSoak : public GangSoakTest {
 protected:
  static std::string flash(int socket) { return "b" + std::to_string(socket) + ".bin"; }
  std::filesystem::path lid(int socket) const { return path(flash(socket) + ".lid"); }
  std::string report() const { return "runs-" + std::to_string(session_) + ".jsonl"; }

  // A varnix that counts each socket's runs and does first what its run drew.
  std::string session_script() {
    const std::string script = path("varnix-" + std::to_string(session_)).string();
    std::ofstream out(script);
    out << "#!/bin/sh\ncase \"$*\" in\n";
    for (int socket = 1; socket <= sockets; ++socket)
      out << "  *" << flash(socket) << "*) s=" << socket << ";;\n";
    const std::string counter = path("runs-of-").string();
    out << "esac\nn=$(($(cat " << counter << "$s 2>/dev/null || echo 0) + 1))\n"
        << "echo $n >" << counter << "$s\ncase \"$s-$n\" in\n";
    for (int socket = 1; socket <= sockets; ++socket) {
      for (int run = 1; run <= drawn_runs; ++run) {
        // More runs that last than the set soak draws: on the real clock
        // (three seconds in which to take the board out) and stopped (till
        // the watch over silent runs ends them).
        const int draw = draw_.between(0, 99);
        const std::string action = draw < 8    ? "set -- \"$@\" --clock=real"
                                   : draw < 13 ? "kill -STOP $$"
                                               : draw_.board_case();
        if (!action.empty()) out << "  " << socket << "-" << run << ") " << action << ";;\n";
      }
    }
    out << "esac\nexec " << VARNIX_BINARY << " \"$@\"\n";
    out.close();
    chmod(script.c_str(), 0755);
    return script;
  }

  std::vector<std::string> session_arguments() {
    std::vector<std::string> args{"--sockets=own", "--start-line=cts", "--sim-new-board",
                                  "--varnix=" + session_script(), "--stall=1"};
    args.push_back("--retry=" + std::to_string(draw_.between(0, 1)));
    args.push_back("--report=+" + report());
    for (int socket = 1; socket <= sockets; ++socket) args.push_back("--port=sim:" + flash(socket));
    args.insert(args.end(), {"FIRM.HEX", "-q", "--clock=virtual"});
    return args;
  }

  // The records written since the last look, whole lines only.
  void read_records() {
    std::ifstream in(path(report()), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_to_));
    std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto whole = text.rfind('\n');
    if (whole == std::string::npos) return;
    read_to_ += whole + 1;
    std::istringstream lines(text.substr(0, whole + 1));
    for (std::string line; std::getline(lines, line);) {
      all_lines_.push_back(line);
      const Json record = Json::parse(line, nullptr, false);
      if (!record.is_object() || !record["gang"].is_object()) continue;
      records_.push_back(record);
      const int socket =
          record["gang"]["index"].is_number() ? record["gang"]["index"].get<int>() : 0;
      if (record["gang"]["final"] != true || socket < 1 || socket > sockets) continue;
      Hand& hand = hands_[static_cast<std::size_t>(socket - 1)];
      if (Seating* seating = seating_of(hand, record)) seating->verdict_seen = Clock::now();
    }
  }

  // The seating in which the record's board started: the last one seated before it.
  static Seating* seating_of(Hand& hand, const Json& record) {
    const auto start = record_time(record["gang"]["start"]);
    if (!start) return nullptr;
    Seating* found = nullptr;
    for (Seating& seating : hand.seatings) {
      if (seating.in <= *start) found = &seating;
    }
    return found;
  }

  bool verdict_in(const Hand& hand) const {
    return !hand.seatings.empty() && hand.seatings.back().verdict_seen != Clock::time_point{};
  }

  void seat(int socket, Counts& counts) {
    Hand& hand = hands_[static_cast<std::size_t>(socket - 1)];
    const auto wall = Wall::now();
    const auto before = Clock::now();
    std::ofstream(lid(socket)).put('\n');
    const auto after = Clock::now();
    hand.seated = true;
    // Away for less than the debounce, it never left as the gang sees it.
    const bool same_board = !hand.seatings.empty() && after - hand.out_began < debounce;
    if (same_board) {
      hand.seatings.back().out.reset();
      hand.seatings.back().moves += " back at " + since_began(before);
    } else {
      Seating seating;
      seating.in = wall;
      seating.in_steady = before;
      seating.clear_before = hand.seatings.empty() || before - hand.out_done >= surely_seen;
      seating.moves = "seated at " + since_began(before);
      hand.seatings.push_back(seating);
      ++counts.seatings;
    }
    // A board seated while the one taken out before it may still run waits
    // for a verdict of its own.
    const bool after_early = hand.seatings.size() > 1 && !same_board &&
                             !hand.seatings.rbegin()[1].verdict_at_out &&
                             !hand.seatings.rbegin()[1].bounce;
    const int draw = after_early ? 99 : draw_.between(0, 99);
    hand.until_verdict = false;
    hand.last_was_bounce = false;
    if (draw < 12 && !same_board) {
      hand.last_was_bounce = true;
      hand.next = after + std::chrono::milliseconds(draw_.between(2, 20));
    } else if (draw < 50) {
      hand.next = after + std::chrono::milliseconds(draw_.between(30, 700));
    } else {
      hand.until_verdict = true;
      hand.extra = draw_.between(0, 9) < 3 ? std::chrono::milliseconds(draw_.between(1000, 2000))
                                           : std::chrono::milliseconds(draw_.between(0, 300));
      hand.next = after + 4s;  // out by then, verdict or not
    }
  }

  void take_out(int socket, Counts& counts) {
    Hand& hand = hands_[static_cast<std::size_t>(socket - 1)];
    Seating& seating = hand.seatings.back();
    seating.verdict_at_out = verdict_in(hand);
    seating.flash_at_out = read(flash(socket));
    hand.out_began = Clock::now();
    std::filesystem::remove(lid(socket));
    hand.out_done = Clock::now();
    hand.seated = false;
    seating.out = hand.out_done;
    seating.moves +=
        ", out at " + since_began(hand.out_done) +
        (seating.verdict_at_out ? " after the verdict at " + since_began(seating.verdict_seen)
                                : " before a verdict");
    if (hand.last_was_bounce && hand.out_done - seating.in_steady < debounce) {
      seating.bounce = true;
      ++counts.bounces;
    }
    if (seating.verdict_at_out && hand.out_done - seating.verdict_seen >= 1s) ++counts.left_seated;
    if (!seating.verdict_at_out && !seating.bounce) ++counts.taken_out_early;
    // Now and then back within the debounce: the same board, as the gang
    // sees it. Only once its verdict is in: the simulated board is a new one
    // (--sim-new-board) as soon as its lid opens, however briefly, so that a
    // run that had checked its board would leave it erased.
    const bool back_at_once =
        !hand.last_was_bounce && seating.verdict_at_out && draw_.between(0, 99) < 15;
    hand.next = hand.out_done + (back_at_once ? std::chrono::milliseconds(draw_.between(2, 20))
                                              : std::chrono::milliseconds(draw_.between(150, 600)));
  }

  void move_lids(Counts& counts) {
    const auto now = Clock::now();
    for (int socket = 1; socket <= sockets; ++socket) {
      Hand& hand = hands_[static_cast<std::size_t>(socket - 1)];
      if (!hand.seated) {
        if (now >= hand.next) seat(socket, counts);
        continue;
      }
      const bool done_waiting = hand.until_verdict && verdict_in(hand) &&
                                now >= hand.seatings.back().verdict_seen + hand.extra;
      if (done_waiting || now >= hand.next) take_out(socket, counts);
    }
  }

  // q, q twice, or a stop signal; sometimes the keys end first.
  struct Ending {
    Clock::time_point at;
    int kind;  // 0: q, 1: q and q again, 2: a signal
    int signal = 0;
    Clock::duration second_q{};
    std::optional<Clock::time_point> keys_end;
  };

  Ending draw_ending(Clock::time_point began) {
    Ending ending;
    ending.at = began + std::chrono::milliseconds(draw_.between(1500, 3000));
    const int draw = draw_.between(0, 9);
    ending.kind = draw < 6 ? 0 : draw < 7 ? 1 : 2;
    ending.signal = draw_.pick(std::vector<int>{SIGTERM, SIGINT, SIGHUP});
    ending.second_q = std::chrono::milliseconds(draw_.between(0, 400));
    if (ending.kind == 2 && draw_.between(0, 2) == 0)
      ending.keys_end = began + std::chrono::milliseconds(draw_.between(0, 1500));
    return ending;
  }

  void one_session(Counts& counts) {
    ++session_;
    for (int socket = 1; socket <= sockets; ++socket) {
      std::filesystem::remove(path(flash(socket)));
      std::filesystem::remove(lid(socket));
      std::filesystem::remove(path("runs-of-" + std::to_string(socket)));
    }
    std::filesystem::remove(path(".stdout"));
    hands_ = std::vector<Hand>(sockets);
    records_.clear();
    read_to_ = 0;
    const std::vector<std::string> args = session_arguments();
    int keys[2];
    ASSERT_TRUE(varnix::testing::make_pipe(keys));
    const auto began = Clock::now();
    began_ = began;
    for (Hand& hand : hands_) hand.next = began + std::chrono::milliseconds(draw_.between(0, 300));
    const Ending ending = draw_ending(began);
    ending_said_ = ending.kind == 0   ? "q"
                   : ending.kind == 1 ? "q twice"
                                      : std::string(sigabbrev_np(ending.signal)) +
                                            (ending.keys_end ? " after the keys ended" : "");
    const pid_t pid = start(args, keys[0]);
    ::close(keys[0]);
    int keys_fd = keys[1];
    std::optional<Clock::time_point> ended_at;  // when the ending was given
    bool second_q_sent = false;
    while (!has_ended(pid)) {
      const auto now = Clock::now();
      if (ending.keys_end && now >= *ending.keys_end && keys_fd >= 0) {
        ::close(keys_fd);
        keys_fd = -1;
      }
      if (!ended_at && now >= ending.at) {
        ended_at = now;
        if (ending.kind == 2) {
          ::kill(pid, ending.signal);
        } else if (::write(keys_fd, "q", 1) != 1) {
          ADD_FAILURE() << "q";
        }
      }
      if (ended_at && ending.kind == 1 && !second_q_sent && now >= *ended_at + ending.second_q) {
        second_q_sent = ::write(keys_fd, "q", 1) == 1;
      }
      if (ended_at && now - *ended_at > end_limit) {
        ++counts.over_time;
        ADD_FAILURE() << "session " << session_ << " did not end within its time\n"
                      << ::testing::PrintToString(args);
        ::kill(pid, SIGKILL);
        break;
      }
      read_records();
      move_lids(counts);
      std::this_thread::sleep_for(2ms);
    }
    const auto exited = Clock::now();
    const RunResult r = finish(pid);
    if (keys_fd >= 0) ::close(keys_fd);
    if (ended_at) counts.longest_end = std::max(counts.longest_end, exited - *ended_at);
    read_records();
    // What is still seated is taken out now, once nothing more is written.
    for (int socket = 1; socket <= sockets; ++socket) {
      if (hands_[static_cast<std::size_t>(socket - 1)].seated) take_out(socket, counts);
    }
    ++counts.sessions;
    check_session(args, r, ended_at.value_or(exited), ending.kind == 2, counts);
    if (inputs_changed()) {
      ++counts.inputs_changed;
      ADD_FAILURE() << "session " << session_ << " changed an input\n" << r.err;
    }
  }

  std::string since_began(Clock::time_point at) const {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(at - began_).count()) +
           " ms";
  }

  std::string context(const std::vector<std::string>& args, const RunResult& r) const {
    const std::string& out = r.out;
    return ::testing::PrintToString(args) + ", ended by " + ending_said_ + "\n" +
           out.substr(out.size() > 4000 ? out.size() - 4000 : 0) + r.err;
  }

  void check_session(const std::vector<std::string>& args, const RunResult& r,
                     Clock::time_point ending, bool signalled, Counts& counts) {
    int finals = 0, passed = 0;
    for (int socket = 1; socket <= sockets; ++socket) {
      Hand& hand = hands_[static_cast<std::size_t>(socket - 1)];
      check_boards(socket, args, r, counts);
      std::map<const Seating*, int> finals_of;
      for (const Json& record : records_) {
        if (record["gang"]["index"] != socket || record["gang"]["final"] != true) continue;
        ++finals;
        const bool called_programmed = record["gang"]["result"] == "passed";
        if (called_programmed) ++passed;
        Seating* seating = seating_of(hand, record);
        if (seating == nullptr || seating->bounce) {
          ++counts.started_unseated;
          ADD_FAILURE() << "session " << session_ << ", socket " << socket
                        << ": a board started with none seated\n"
                        << record.dump() << "\n"
                        << context(args, r);
          continue;
        }
        if (++finals_of[seating] == 1 && !seating->verdict_at_out) ++counts.taken_out_running;
        if (!called_programmed) continue;
        const std::string difference = flash_difference(seating->flash_at_out);
        if (difference.empty()) continue;
        // Taken out while its run was ending: the board went as a new one
        // came, and nothing tells what the old one held.
        if (!seating->verdict_at_out) continue;
        ++counts.false_programmed;
        ADD_FAILURE() << "session " << session_ << ", socket " << socket
                      << ": a board called programmed was taken out holding other than the "
                         "image: "
                      << difference << "\n"
                      << seating->moves << "\n"
                      << record.dump() << "\n"
                      << context(args, r);
      }
      for (const auto& [seating, count] : finals_of) {
        if (count <= 1) continue;
        ++counts.programmed_twice;
        ADD_FAILURE() << "session " << session_ << ", socket " << socket << ": " << count
                      << " boards in one seating\n"
                      << context(args, r);
      }
      check_started(socket, hand, finals_of, ending, args, r, counts);
    }
    counts.boards += finals;
    counts.programmed += passed;
    const std::regex total("Всего запрограммировано плат: ([0-9]+) из ([0-9]+)");
    std::smatch said;
    if (finals > 0 && (!std::regex_search(r.out, said, total) || std::stoi(said[1]) != passed ||
                       std::stoi(said[2]) != finals)) {
      ++counts.counts_differ;
      ADD_FAILURE() << "session " << session_ << ": the table's total is not the records' "
                    << passed << " of " << finals << "\n"
                    << context(args, r);
    }
    // A session that a signal ended, or in which a board failed, did not succeed.
    if (r.exit_code == 0) {
      EXPECT_TRUE(!signalled && passed == finals) << session_ << "\n" << context(args, r);
    }
  }

  // Every board that the socket started has its attempts and one final
  // record, the last of them.
  void check_boards(int socket, const std::vector<std::string>& args, const RunResult& r,
                    Counts& counts) {
    std::map<int, std::vector<const Json*>> boards;  // by the socket's board number
    for (const Json& record : records_) {
      if (record["gang"]["index"] == socket)
        boards[record["gang"]["round"].get<int>()].push_back(&record);
    }
    int expected = 1;
    for (const auto& [board, attempts] : boards) {
      int finals = 0;
      for (const Json* record : attempts) finals += (*record)["gang"]["final"] == true ? 1 : 0;
      const bool final_last = !attempts.empty() && (*attempts.back())["gang"]["final"] == true;
      if (attempts.size() > 1) ++counts.retried;
      if (board != expected++ || finals != 1 || !final_last) {
        ++counts.without_final;
        ADD_FAILURE() << "session " << session_ << ", socket " << socket << ", board " << board
                      << ": " << attempts.size() << " records, " << finals << " final\n"
                      << context(args, r);
      }
    }
  }

  // A seating held long, with its socket free and the session going on,
  // had its board started.
  void check_started(int socket, const Hand& hand, const std::map<const Seating*, int>& finals_of,
                     Clock::time_point ending, const std::vector<std::string>& args,
                     const RunResult& r, Counts& counts) {
    Clock::time_point free_since{};
    for (const Seating& seating : hand.seatings) {
      if (seating.in_steady < free_since) ++counts.seated_on_a_run;
      const auto from = std::max(seating.in_steady, free_since);
      const auto to = std::min(seating.out.value_or(ending), ending);
      const bool started = finals_of.contains(&seating);
      if (started) free_since = seating.verdict_seen;
      if (started || !seating.clear_before || to - from < surely_started) continue;
      ++counts.not_started;
      ADD_FAILURE() << "session " << session_ << ", socket " << socket << ": a board seated for "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()
                    << " ms with its socket free was never started\n"
                    << context(args, r);
    }
  }

  SoakDraw draw_{soak_setting("VARNIX_SOAK_SEED", 3901)};
  int session_ = 0;
  Clock::time_point began_{};
  std::string ending_said_;
  std::vector<Hand> hands_;
  std::vector<Json> records_;
  std::size_t read_to_ = 0;
  std::vector<std::string> all_lines_;  // every session's, for the schema
};

TEST_F(OwnSocketsSoak, NoFalseProgrammedBoardNoBoardTwiceNoEndlessSessionNoChangedInput) {
  Counts counts;
  const int sessions = soak_setting("VARNIX_SOAK_SESSIONS", 8);
  for (int number = 1; number <= sessions; ++number) one_session(counts);
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "own sockets soak: " << counts.sessions << " sessions of " << sockets << " sockets, "
            << counts.seatings << " seatings (" << counts.bounces << " within the debounce, "
            << counts.taken_out_early << " taken out before their verdict, "
            << counts.taken_out_running << " of them while their run went on, "
            << counts.seated_on_a_run << " seated while the last board's run went on, "
            << counts.left_seated << " left seated a second or more after it), " << counts.boards
            << " boards, " << counts.programmed << " programmed, " << counts.retried << " retried; "
            << counts.false_programmed << " called programmed with another FLASH, "
            << counts.programmed_twice << " seatings programmed twice, " << counts.started_unseated
            << " started with none seated, " << counts.without_final
            << " without one final record, " << counts.not_started << " never started, "
            << counts.counts_differ << " totals differing, " << counts.over_time
            << " over their time (longest end " << ms(counts.longest_end) << " ms), "
            << counts.inputs_changed << " with an input changed\n";
  EXPECT_EQ(varnix::testing::schema_problems(all_lines_), "");
  EXPECT_EQ(counts.false_programmed, 0);
  EXPECT_EQ(counts.programmed_twice, 0);
  EXPECT_EQ(counts.without_final, 0);
  EXPECT_EQ(counts.over_time, 0);
  EXPECT_EQ(counts.inputs_changed, 0);
  // The draw reaches every ending and every hand.
  EXPECT_GT(counts.programmed, 0);
  EXPECT_GT(counts.boards, counts.programmed);
  EXPECT_GT(counts.bounces, 0);
  EXPECT_GT(counts.taken_out_running, 0);
  EXPECT_GT(counts.left_seated, 0);
}

}  // namespace
}  // namespace varnix::e2e
