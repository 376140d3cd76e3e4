/*
 * Times the same image write three ways on the same two processors and simulated boards: one run
 * alone, eight runs started together, and one gang run over all eight. Each round takes the three
 * in that order, and medians over the rounds fill the rows once the last round is done. The boards
 * stay up from the first round to the return. A failure at any step ends the measurement early,
 * still with all three rows, the reason in the gang row's note.
 */
#include "bench/gang_bench.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "bench/child.h"
#include "bench/gang_process.h"
#include "bench/trace_gaps.h"

namespace varnix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int gang_boards = 8;
constexpr int rounds = 3;  // each beside a run of one board alone
constexpr std::size_t gang_processors = 2;
constexpr double round_ratio_target = 1.10;

}  // namespace

std::vector<Row> gang_rows(const Plan& plan, const fs::path& sector_hex) {
  Row alone;
  alone.scenario = "write 16 KiB, one board alone on 2 CPUs";
  alone.clock = "real";
  Row gang = alone;
  gang.scenario = gang_scenario;
  // The same eight runs started side by side without the gang: what the
  // runs cost one another on two processors, apart from the gang.
  Row bare = alone;
  bare.scenario = "8 varnix at once without the gang, on 2 CPUs";
  gang.target = round_ratio_target;
  std::cerr << "varnix-bench: " << gang.scenario << " ...\n";
  // Captures the rows by reference, so it returns them as filled so far. The durations are set
  // only after the last round, so a failed row carries none.
  const auto failed = [&](const std::string& why) {
    gang.note = why;
    gang.verdict = "NOT met";
    return std::vector<Row>{alone, bare, gang};
  };
  if (plan.programs.gang.empty()) return failed("varnix-gang was not built");
  const Processors own = own_processors();
  if (own.size() < gang_processors) return failed("needs 2 processors");
  // Takes the last two of the list: 0, 1, 2, 3 gives 2, 3. The size check above keeps the
  // iterators inside the vector.
  const Processors processors(own.end() - static_cast<std::ptrdiff_t>(gang_processors), own.end());
  std::string error;
  // Destroying a PtyBoard stops its board, so this vector must outlive the rounds; an early return
  // stops those already started.
  std::vector<PtyBoard> boards;
  for (int i = 0; i < gang_boards; ++i) {
    auto board = PtyBoard::start(plan.programs.board, {"--start=loader"}, error);
    if (!board) return failed(error);
    boards.push_back(std::move(*board));
  }
  // The same work for the one board and for each of the gang's: a write
  // checked by reading it back, with the boards already in their loader.
  const std::vector<std::string> work{sector_hex.filename().string(), "-w", "-q"};
  // The image goes by file name alone because the runs start in plan.work, so it must lie there.
  std::vector<std::string> one{plan.programs.varnix.string()};
  one.insert(one.end(), work.begin(), work.end());
  one.insert(one.end(), {"--verify", "--com2=" + boards.front().device()});
  std::vector<std::vector<std::string>> each;
  for (const PtyBoard& board : boards) {
    each.push_back({plan.programs.varnix.string()});
    each.back().insert(each.back().end(), work.begin(), work.end());
    each.back().insert(each.back().end(), {"--verify", "--com2=" + board.device()});
  }
  std::vector<std::string> all{plan.programs.gang.string()};
  for (const PtyBoard& board : boards) all.push_back("--port=" + board.device());
  all.insert(all.end(), work.begin(), work.end());

  std::vector<double> alone_walls, bare_walls, gang_walls, own_cpu, children_cpu;
  for (int round = 0; round < rounds; ++round) {
    const auto single = run_child(one, plan.work, error, processors);
    if (!single || single->exit_code != 0) return failed("the board alone failed: " + error);
    alone_walls.push_back(single->wall_s);
    const auto side_by_side = run_children(each, plan.work, processors, error);
    if (!side_by_side) return failed("the eight runs failed: " + error);
    // The round lasts until its last board is written: walls of 2.1, 2.4 and 2.2 s count as 2.4.
    double slowest = 0;
    for (const ChildRun& run : *side_by_side) {
      if (run.exit_code != 0) return failed("one of the eight runs failed");
      slowest = std::max(slowest, run.wall_s);
    }
    bare_walls.push_back(slowest);
    const auto together = run_gang(all, plan.work, processors, error);
    if (!together || together->exit_code != 0) return failed("the gang failed: " + error);
    gang_walls.push_back(together->wall_s);
    own_cpu.push_back(together->own_cpu_s);
    children_cpu.push_back(together->children_cpu_s);
  }
  alone.duration_s = alone.wall_s = median(alone_walls);
  alone.note = "walls " + values_text(alone_walls);
  bare.minimum_s = alone.duration_s;
  bare.duration_s = bare.wall_s = median(bare_walls);
  bare.note = "the slowest run of each round: " + values_text(bare_walls);
  gang.minimum_s = alone.duration_s;  // one board's time is the floor of a round
  gang.duration_s = gang.wall_s = median(gang_walls);
  // The two medians are taken apart and may come from different rounds. 0.06 s of CPU over a 3 s
  // wall gives 0.02.
  gang.cpu_per_s = median(own_cpu) / *gang.wall_s;
  char note[160];
  std::snprintf(note, sizeof note, "gang's own CPU %.3f s a round (its 8 runs' %.2f s); walls ",
                median(own_cpu), median(children_cpu));
  std::vector<double> pair_ratios;
  // Every finished round added one wall to each list, so equal indexes belong to the same round:
  // 3.3 s over 3.0 s gives 1.10.
  for (std::size_t i = 0; i < gang_walls.size(); ++i)
    pair_ratios.push_back(gang_walls[i] / alone_walls[i]);
  gang.note = note + values_text(gang_walls) + "; each round over the board beside it " +
              values_text(pair_ratios);
  // ratio() is read only now that duration and minimum are set. The per-round ratios go into the
  // note and do not decide the verdict.
  gang.verdict = *gang.ratio() <= round_ratio_target ? "met" : "NOT met";
  return {alone, bare, gang};
}

}  // namespace varnix::bench
