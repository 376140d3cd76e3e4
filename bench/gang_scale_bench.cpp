/*
 * Compares how long boards take to write when one is written alone, when 32 runs start together,
 * and when one gang drives all 32. The times come from the records files the runs leave, not from
 * process walls, so start-up and verification stay out of them. Each round removes or reads off
 * its records and checks their number, so that a board without a successful write fails the
 * measurement. The gang is judged by its slowest board; its median board and the round walls are
 * only noted.
 */
#include "bench/gang_scale_bench.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/child.h"
#include "bench/gang_process.h"
#include "bench/trace_gaps.h"

namespace varnix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int gang_boards = 32;
constexpr int rounds = 3;  // each beside a run of one board alone
constexpr std::size_t gang_processors = 2;
constexpr double write_ratio_target = 1.05;

// The write's time in each record of a records file: its erase and write
// steps, which take turns. A record whose write did not succeed has none.
std::vector<double> write_times(const fs::path& records) {
  // A file that cannot be opened yields no lines and so an empty list, which the callers catch by
  // counting.
  std::ifstream in(records);
  std::vector<double> times;
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a broken line gives a discarded value and is skipped instead of
    // throwing.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record.value("outcome", "") != "success") continue;
    double seconds = 0;
    for (const auto& phase : record.value("phases", nlohmann::json::array())) {
      const std::string name = phase.value("name", "");
      // Other phases are left out: erase 0.4 s, write 1.2 s and another phase of 1.5 s count as
      // 1.6 s.
      if (name == "erase" || name == "write") seconds += phase.value("seconds", 0.0);
    }
    times.push_back(seconds);
  }
  return times;
}

// Shared by the command lines and the reader, so that both mean the same file: board 0 has
// bare-0.jsonl.
fs::path bare_records(const fs::path& work, std::size_t board) {
  return work / ("bare-" + std::to_string(board) + ".jsonl");
}

// The write times of the runs started side by side, one records file each.
std::vector<double> bare_write_times(const fs::path& work, std::size_t runs) {
  std::vector<double> times;
  for (std::size_t i = 0; i < runs; ++i) {
    for (double seconds : write_times(bare_records(work, i))) times.push_back(seconds);
    // Removed once read, or the next round would count these records again.
    fs::remove(bare_records(work, i));
  }
  return times;
}

}  // namespace

std::vector<Row> gang_scale_rows(const Plan& plan, const fs::path& sector_hex) {
  Row alone;
  alone.scenario = "write 16 KiB alone on 2 CPUs, beside 32";
  alone.clock = "real";
  Row gang = alone;
  gang.scenario = gang_scale_scenario;
  // The same 32 runs started side by side without the gang: what the runs
  // cost one another on two processors, apart from the gang.
  Row bare = alone;
  bare.scenario = "32 varnix at once without the gang, on 2 CPUs";
  gang.target = write_ratio_target;
  std::cerr << "varnix-bench: " << gang.scenario << " ...\n";
  // Every early return passes through here, so the caller gets the three rows in the same order
  // whether or not the measurement succeeded.
  const auto failed = [&](const std::string& why) {
    gang.note = why;
    gang.verdict = "NOT met";
    return std::vector<Row>{alone, bare, gang};
  };
  if (plan.programs.gang.empty()) return failed("varnix-gang was not built");
  const Processors own = own_processors();
  if (own.size() < gang_processors) return failed("needs 2 processors");
  const Processors processors(own.end() - static_cast<std::ptrdiff_t>(gang_processors), own.end());
  std::string error;
  std::vector<PtyBoard> boards;
  for (int i = 0; i < gang_boards; ++i) {
    auto board = PtyBoard::start(plan.programs.board, {"--start=loader"}, error);
    if (!board) return failed(error);
    boards.push_back(std::move(*board));
  }
  // Full paths for reading here; the commands below give only the file names, which resolve to the
  // same files because the runs start in plan.work.
  const fs::path alone_records = plan.work / "alone-beside-32.jsonl";
  const fs::path gang_records = plan.work / "gang-32.jsonl";
  const std::vector<std::string> work{sector_hex.filename().string(), "-w", "-q"};
  std::vector<std::string> one{plan.programs.varnix.string()};
  one.insert(one.end(), work.begin(), work.end());
  one.insert(one.end(), {"--verify", "--com2=" + boards.front().device(),
                         "--report=+" + alone_records.filename().string()});
  std::vector<std::vector<std::string>> each;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    each.push_back({plan.programs.varnix.string()});
    each.back().insert(each.back().end(), work.begin(), work.end());
    each.back().insert(each.back().end(), {"--verify", "--com2=" + boards[i].device(),
                                           "--report=+" + bare_records(plan.work, i).string()});
  }
  std::vector<std::string> all{plan.programs.gang.string()};
  for (const PtyBoard& board : boards) all.push_back("--port=" + board.device());
  all.insert(all.end(), work.begin(), work.end());
  // One file takes the records of all the gang's boards, unlike the separate files of the runs
  // without it.
  all.push_back("--report=+" + gang_records.filename().string());

  std::vector<double> bare_slowest, bare_ratios;
  std::vector<double> alone_writes, slowest, typical, slowest_ratios, typical_ratios, walls,
      own_cpu, children_cpu;
  for (int round = 0; round < rounds; ++round) {
    // The counts below, 1 record alone and 32 for the gang, hold only if nothing remains from an
    // earlier round or run. Removing a file that does not exist is no error.
    fs::remove(alone_records);
    fs::remove(gang_records);
    const auto single = run_child(one, plan.work, error, processors);
    const auto single_write = write_times(alone_records);
    // Exactly one record is required, which also makes the front() calls below valid.
    if (!single || single->exit_code != 0 || single_write.size() != 1)
      return failed("the board alone failed: " + error);
    const auto side_by_side = run_children(each, plan.work, processors, error);
    // Read before the runs' success is checked, so the files are removed even when the round
    // fails.
    const auto bare_writes = bare_write_times(plan.work, boards.size());
    // A full count also means the list is not empty, as max_element's result must point at an
    // element.
    if (!side_by_side || bare_writes.size() != boards.size())
      return failed("the 32 runs without the gang failed: " + error);
    bare_slowest.push_back(*std::max_element(bare_writes.begin(), bare_writes.end()));
    // The typical run is set against the lone board of this same round, so a host that is slower
    // for a whole round weighs on both sides.
    bare_ratios.push_back(median(bare_writes) / single_write.front());
    const auto together = run_gang(all, plan.work, processors, error);
    if (!together || together->exit_code != 0) return failed("the gang failed: " + error);
    const auto writes = write_times(gang_records);
    // An exit code of 0 is not enough: with 31 successful records the note says that the gang
    // wrote 31 boards of 32.
    if (writes.size() != static_cast<std::size_t>(gang_boards))
      return failed("the gang wrote " + std::to_string(writes.size()) + " boards of 32");
    alone_writes.push_back(single_write.front());
    slowest.push_back(*std::max_element(writes.begin(), writes.end()));
    typical.push_back(median(writes));
    // back() is this round's value, so the pushes above must come first. A slowest write of 1.68 s
    // beside 1.60 s alone gives 1.05.
    slowest_ratios.push_back(slowest.back() / alone_writes.back());
    typical_ratios.push_back(typical.back() / alone_writes.back());
    walls.push_back(together->wall_s);
    own_cpu.push_back(together->own_cpu_s);
    children_cpu.push_back(together->children_cpu_s);
  }
  // Durations in these rows are write times. Only the gang's row also gets a wall time, the length
  // of its whole run.
  alone.duration_s = median(alone_writes);
  alone.note = "the write's time (erase and write) of each round: " + values_text(alone_writes);
  bare.minimum_s = alone.duration_s;
  bare.duration_s = median(bare_slowest);
  bare.note = "the slowest run's write; its median run's over the board beside it " +
              values_text(bare_ratios);
  gang.minimum_s = alone.duration_s;  // one board's write is the floor of each
  // The middle one of the rounds' slowest boards: 1.62, 1.70 and 1.65 s give 1.65, so one bad
  // round does not decide the result.
  gang.duration_s = median(slowest);
  gang.wall_s = median(walls);
  // Divided by the wall, not by the write time, since the processor time covers the gang's whole
  // run.
  gang.cpu_per_s = median(own_cpu) / *gang.wall_s;
  // Holds only the fixed text and two numbers; snprintf cuts what would not fit. The value lists,
  // whose length varies, are appended as strings.
  char note[200];
  std::snprintf(note, sizeof note,
                "the slowest board's write; gang's own CPU %.3f s a round (its 32 runs' %.2f s); "
                "each round's slowest over the board beside it ",
                median(own_cpu), median(children_cpu));
  gang.note = note + values_text(slowest_ratios) + ", its median board's " +
              values_text(typical_ratios) + "; round walls " + values_text(walls);
  // Needs the duration and minimum set above. The per-round ratios in the note have no say in it.
  gang.verdict = *gang.ratio() <= write_ratio_target ? "met" : "NOT met";
  return {alone, bare, gang};
}

}  // namespace varnix::bench
