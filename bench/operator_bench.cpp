#include "bench/operator_bench.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/child.h"
#include "bench/gang_process.h"
#include "bench/images.h"
#include "bench/trace_gaps.h"

namespace varnix::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int sockets = 8;
constexpr int boards = 32;  // in each session: four sets
constexpr int failing_every = 8;
constexpr int failing_board = 2;  // of each eight: the third
constexpr int pairs = 2;          // sessions with sets beside sessions of their own
// A board's swap at the full scale: out of its socket, the next one in, the
// lid closed, beside a checked 16 KiB write at the wire's pace (about 15 s).
constexpr double full_swap_s = 3.0;
constexpr std::uint32_t scaled_bytes = 4096;
// A block in the middle of the scaled write: the board fails there, once.
constexpr const char* fault = "--sim-fault=wrong-sum-always=10";
constexpr double own_over_set_target = 1.25;
constexpr auto look_every = 5ms;
constexpr auto session_limit = 10min;

enum class Mode { Sets, Own };

// The records file read as it grows: each board's final record, passed,
// names the socket that now has a verdict.
class RecordWatch {
 public:
  explicit RecordWatch(fs::path file) : file_(std::move(file)) {}

  // The sockets (0 up) whose boards passed since the last look.
  std::vector<int> passed() {
    std::ifstream in(file_);
    in.seekg(static_cast<std::streamoff>(read_));
    std::vector<int> sockets_done;
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;  // a line still being written
      read_ += line.size() + 1;
      const auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded() || !record.contains("gang")) continue;
      const auto& gang = record["gang"];
      ++runs_;
      if (gang.value("attempt", 1) > 1) ++retries_;
      if (gang.contains("previous") && gang["previous"].is_object())
        cycles_.push_back(gang["previous"].value("cycle", 0.0));
      if (gang.value("result", "") == "passed") sockets_done.push_back(gang.value("index", 1) - 1);
    }
    return sockets_done;
  }
  int runs() const { return runs_; }
  int retries() const { return retries_; }
  // Sockets of their own: each board's cycle, from the board before it in
  // its socket to its own start.
  const std::vector<double>& cycles() const { return cycles_; }

 private:
  fs::path file_;
  std::size_t read_ = 0;
  int runs_ = 0;
  int retries_ = 0;
  std::vector<double> cycles_;
};

// The station's files: each socket's simulated FLASH, its lid and its
// board's fault, and a varnix that gives a faulty board its fault once.
struct Station {
  fs::path dir;
  fs::path records;
  fs::path varnix;

  fs::path flash(int socket) const { return dir / ("s" + std::to_string(socket + 1) + ".bin"); }
  fs::path lid(int socket) const { return flash(socket).string() + ".lid"; }
  fs::path fault(int socket) const { return flash(socket).string() + ".fault"; }
};

bool touch(const fs::path& file) { return static_cast<bool>(std::ofstream(file)); }

bool make_station(const fs::path& dir, const fs::path& varnix, Station& station) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  station = {dir, dir / "records.jsonl", dir / "varnix-faulty"};
  std::ofstream script(station.varnix);
  script << "#!/bin/sh\n"
            "for arg do case $arg in --sim-flash=*) flash=${arg#--sim-flash=};; esac; done\n"
            "if [ -n \"$flash\" ] && [ -e \"$flash.fault\" ]; then\n"
            "  rm -f \"$flash.fault\"\n"
            "  set -- \"$@\" "
         << fault << "\nfi\nexec " << varnix.string() << " \"$@\"\n";
  script.close();
  return script && ::chmod(station.varnix.c_str(), 0755) == 0;
}

// The operator: one board at a time, each swap the same time.
class Operator {
 public:
  Operator(const Station& station, Mode mode, std::chrono::duration<double> swap)
      : station_(station), mode_(mode), swap_(swap) {}

  // Takes the board out of `socket` (opens the lid), puts a new one in and
  // closes the lid; every eighth board is one that will fail once.
  void swap(int socket) {
    if (mode_ == Mode::Own) fs::remove(station_.lid(socket));
    std::this_thread::sleep_for(swap_);
    fs::remove(station_.flash(socket));
    if (seated_ % failing_every == failing_board) touch(station_.fault(socket));
    if (mode_ == Mode::Own) touch(station_.lid(socket));
    ++seated_;
  }
  int seated() const { return seated_; }

 private:
  const Station& station_;
  Mode mode_;
  std::chrono::duration<double> swap_;
  int seated_ = 0;
};

struct Session {
  int passed = 0;
  int runs = 0;
  int retries = 0;
  double seconds = 0;  // from the first swap to the last board's verdict
  double gang_cpu_s = 0;
  std::vector<double> cycles;
};

std::vector<std::string> gang_arguments(const Plan& plan, const Station& station, Mode mode,
                                        const fs::path& image) {
  std::vector<std::string> args{plan.programs.gang.string()};
  for (int socket = 0; socket < sockets; ++socket)
    args.push_back("--port=sim:" + station.flash(socket).string());
  args.insert(args.end(), {"--varnix=" + station.varnix.string(), "--retry=1", "--reset=none",
                           "--report=+" + station.records.string(), image.string(), "-q"});
  if (mode == Mode::Sets) {
    args.push_back("--repeat");
  } else {
    args.insert(args.end(), {"--sockets=own", "--start-line=cts"});
  }
  return args;
}

// Waits for the next boards that passed; empty when the gang ended or the
// session ran too long.
std::vector<int> next_verdicts(RecordWatch& watch, const GangProcess& gang, Clock::time_point t0) {
  for (;;) {
    std::vector<int> done = watch.passed();
    if (!done.empty() || !gang.running() || Clock::now() - t0 > session_limit) return done;
    std::this_thread::sleep_for(look_every);
  }
}

// The session ends at its last verdict; the gang ends on q, its last
// records written.
std::optional<Session> ended(GangProcess& gang, RecordWatch& watch, Session session,
                             Clock::time_point t0, std::string& error) {
  session.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  gang.press("q");
  const auto run = gang.finish(error);
  if (!run) return std::nullopt;
  session.passed += static_cast<int>(watch.passed().size());
  session.runs = watch.runs();
  session.retries = watch.retries();
  session.gang_cpu_s = run->own_cpu_s;
  session.cycles = watch.cycles();
  // Each failing board failed once and passed its retry; none was run twice.
  const int retries = boards / failing_every;
  if (session.passed != boards || session.retries != retries || session.runs != boards + retries) {
    error = std::to_string(session.passed) + " of " + std::to_string(boards) + " boards passed, " +
            std::to_string(session.runs) + " runs, " + std::to_string(session.retries) + " retries";
    return std::nullopt;
  }
  return session;
}

// Sets: the operator fills every socket, presses the key, and waits for the
// whole set, its retry included, before swapping the next set.
std::optional<Session> sets_session(const Plan& plan, const Station& station, const fs::path& image,
                                    std::chrono::duration<double> swap, std::string& error) {
  const auto t0 = Clock::now();
  Operator hands(station, Mode::Sets, swap);
  for (int socket = 0; socket < sockets; ++socket) hands.swap(socket);
  auto gang =
      GangProcess::start(gang_arguments(plan, station, Mode::Sets, image), plan.work, {}, error);
  if (!gang) return std::nullopt;
  RecordWatch watch(station.records);
  Session session;
  for (int in_set = 0; session.passed < boards;) {
    const std::vector<int> done = next_verdicts(watch, *gang, t0);
    if (done.empty()) break;
    session.passed += static_cast<int>(done.size());
    in_set += static_cast<int>(done.size());
    if (in_set < sockets || session.passed == boards) continue;
    in_set = 0;
    for (int socket = 0; socket < sockets; ++socket) hands.swap(socket);
    gang->press("\n");
  }
  return ended(*gang, watch, session, t0, error);
}

// Sockets of their own: the operator swaps whichever socket has a verdict,
// in the order the verdicts came, and its closed lid starts it.
std::optional<Session> own_session(const Plan& plan, const Station& station, const fs::path& image,
                                   std::chrono::duration<double> swap, std::string& error) {
  const auto t0 = Clock::now();
  auto gang =
      GangProcess::start(gang_arguments(plan, station, Mode::Own, image), plan.work, {}, error);
  if (!gang) return std::nullopt;
  Operator hands(station, Mode::Own, swap);
  RecordWatch watch(station.records);
  std::vector<int> waiting;  // sockets with a verdict (or empty), oldest first
  for (int socket = 0; socket < sockets; ++socket) waiting.push_back(socket);
  Session session;
  while (session.passed < boards) {
    if (!waiting.empty() && hands.seated() < boards) {
      hands.swap(waiting.front());
      waiting.erase(waiting.begin());
      const std::vector<int> done = watch.passed();
      session.passed += static_cast<int>(done.size());
      waiting.insert(waiting.end(), done.begin(), done.end());
      continue;
    }
    const std::vector<int> done = next_verdicts(watch, *gang, t0);
    if (done.empty()) break;
    session.passed += static_cast<int>(done.size());
    waiting.insert(waiting.end(), done.begin(), done.end());
  }
  return ended(*gang, watch, session, t0, error);
}

// One checked write of `image` to a new simulated board, the whole run's time.
std::optional<double> one_board(const Plan& plan, const fs::path& image, std::string& error) {
  const fs::path flash = plan.work / "operator-one.bin";
  fs::remove(flash);
  const auto run = run_child({plan.programs.varnix.string(), image.string(), "-q", "--verify",
                              "--port=sim", "--sim-flash=" + flash.string(), "--reset=none"},
                             plan.work, error);
  if (!run || run->exit_code != 0) return std::nullopt;
  return run->wall_s;
}

double per_hour(const Session& session) { return session.passed * 3600.0 / session.seconds; }

// Boards per hour, to the board: "2017, 2008".
std::string rates_text(const std::vector<double>& rates) {
  std::string text;
  for (double rate : rates) text += (text.empty() ? "" : ", ") + std::to_string(std::lround(rate));
  return text;
}

}  // namespace

std::vector<Row> operator_rows(const Plan& plan) {
  Row sets;
  sets.scenario = "gang: 8 sockets and an operator, sets";
  sets.clock = "real";
  Row own = sets;
  own.scenario = operator_scenario;
  own.target = own_over_set_target;
  std::cerr << "varnix-bench: " << own.scenario << " ...\n";
  const auto failed = [&](const std::string& why) {
    own.note = why;
    own.verdict = "NOT met";
    return std::vector<Row>{sets, own};
  };
  if (plan.programs.gang.empty()) return failed("varnix-gang was not built");
  // The write and the swap scaled down together: the swap keeps its part of
  // a checked 16 KiB write's time, measured here.
  BenchImage scaled = sector_image();
  scaled.stretches = {{0, scaled_bytes}};
  const fs::path full_hex = plan.work / "OPERATOR-16K.HEX";
  const fs::path scaled_hex = plan.work / "OPERATOR-4K.HEX";
  write_file(full_hex, hex_text(sector_image()));
  write_file(scaled_hex, hex_text(scaled));
  std::string error;
  const auto full_write = one_board(plan, full_hex, error);
  const auto scaled_write = one_board(plan, scaled_hex, error);
  if (!full_write || !scaled_write) return failed("one board alone failed: " + error);
  const std::chrono::duration<double> swap(full_swap_s * *scaled_write / *full_write);

  std::vector<double> set_rates, own_rates, ratios, set_cpu, own_cpu, cycles;
  for (int pair = 0; pair < pairs; ++pair) {
    Station station;
    if (!make_station(plan.work / "station", plan.programs.varnix, station))
      return failed("cannot make the station's files");
    const auto by_sets = sets_session(plan, station, scaled_hex, swap, error);
    if (!by_sets) return failed("the session with sets failed: " + error);
    if (!make_station(plan.work / "station", plan.programs.varnix, station))
      return failed("cannot make the station's files");
    const auto by_own = own_session(plan, station, scaled_hex, swap, error);
    if (!by_own) return failed("the session with sockets of their own failed: " + error);
    set_rates.push_back(per_hour(*by_sets));
    own_rates.push_back(per_hour(*by_own));
    ratios.push_back(own_rates.back() / set_rates.back());
    set_cpu.push_back(by_sets->gang_cpu_s);
    own_cpu.push_back(by_own->gang_cpu_s);
    cycles.insert(cycles.end(), by_own->cycles.begin(), by_own->cycles.end());
  }
  // What the same station does at the full scale: as many boards in the
  // longer time.
  const double scale = *scaled_write / *full_write;
  char note[240];
  std::snprintf(note, sizeof note,
                "%d boards a session, %d of them failing once; %u KiB checked (one board %.2f "
                "s, 16 KiB %.2f s), a swap %.2f s; gang's own CPU %.2f s; boards per hour ",
                boards, boards / failing_every, scaled_bytes / 1024, *scaled_write, *full_write,
                swap.count(), median(set_cpu));
  sets.note = note + rates_text(set_rates) + " (at the full scale " +
              rates_text({median(set_rates) * scale}) + ")";
  sets.duration_s = 3600.0 / median(set_rates);
  if (cycles.empty()) return failed("the records name no socket's cycle");
  std::snprintf(note, sizeof note,
                "a socket's cycle %.2f s (%.2f to %.2f); gang's own CPU %.2f s; boards per hour ",
                median(cycles), *std::min_element(cycles.begin(), cycles.end()),
                *std::max_element(cycles.begin(), cycles.end()), median(own_cpu));
  own.note = note + rates_text(own_rates) + " (at the full scale " +
             rates_text({median(own_rates) * scale}) + "); each over the sets beside it " +
             values_text(ratios);
  // The rows' durations are seconds a board, so that the ratio is own's
  // boards per hour over the sets'.
  own.minimum_s = 3600.0 / median(own_rates);
  own.duration_s = 3600.0 / median(set_rates);
  own.verdict = *own.ratio() >= own_over_set_target ? "met" : "NOT met";
  return {sets, own};
}

}  // namespace varnix::bench
