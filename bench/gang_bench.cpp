#include "bench/gang_bench.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench/child.h"

namespace varnix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int gang_boards = 8;
constexpr int rounds = 3;  // each beside a run of one board alone
constexpr std::size_t gang_processors = 2;
constexpr double round_ratio_target = 1.10;

struct GangRun {
  int exit_code = -1;
  double wall_s = 0;
  double own_cpu_s = 0;       // the gang itself
  double children_cpu_s = 0;  // its varnix runs
};

// utime, stime, cutime and cstime of /proc/PID/stat, in seconds.
std::optional<std::array<double, 4>> process_times(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.size() < 15) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::array<double, 4>{std::stod(words[11]) / tick, std::stod(words[12]) / tick,
                               std::stod(words[13]) / tick, std::stod(words[14]) / tick};
}

// The gang on `processors`, its output into a file; its times read while it
// is a zombie, when they are final and not yet gone.
std::optional<GangRun> run_gang(const std::vector<std::string>& argv, const fs::path& work,
                                const Processors& processors, std::string& error) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int processor : processors) CPU_SET(static_cast<std::size_t>(processor), &set);
    ::sched_setaffinity(0, sizeof set, &set);
    const int out = ::open((work / "gang-output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int keys[2];
    if (out < 0 || ::pipe(keys) != 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
    ::close(keys[1]);  // the boards run their loader: no key is asked for
    ::dup2(keys[0], STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
  }
  GangRun run;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto times = process_times(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!times) {
    error = "cannot read the gang's times";
    return std::nullopt;
  }
  run.own_cpu_s = (*times)[0] + (*times)[1];
  run.children_cpu_s = (*times)[2] + (*times)[3];
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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
  // The same work for the one board and for each of the gang's: a write
  // checked by reading it back, with the boards already in their loader.
  const std::vector<std::string> work{sector_hex.filename().string(), "-w", "-q"};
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
  gang.cpu_per_s = median(own_cpu) / *gang.wall_s;
  char note[160];
  std::snprintf(note, sizeof note, "gang's own CPU %.3f s a round (its 8 runs' %.2f s); walls ",
                median(own_cpu), median(children_cpu));
  std::vector<double> pair_ratios;
  for (std::size_t i = 0; i < gang_walls.size(); ++i)
    pair_ratios.push_back(gang_walls[i] / alone_walls[i]);
  gang.note = note + values_text(gang_walls) + "; each round over the board beside it " +
              values_text(pair_ratios);
  gang.verdict = *gang.ratio() <= round_ratio_target ? "met" : "NOT met";
  return {alone, bare, gang};
}

}  // namespace varnix::bench
