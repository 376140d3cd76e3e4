/*
 * Turns a plan into measurement cases, runs VARNIX as a child process for them and makes one
 * results row per run. For a case, measure() builds the arguments, starts boards on the real
 * clock, runs the children and passes each result to judged(), which parses the printed summary,
 * reads the trace and sets the verdict. The bootstrap upload and the block turnaround skip that
 * path: they time a real run from its trace and compare it with a virtual one. Cases reuse fixed
 * file names in the work folder, so they must run one after another. Notes that compare rows are
 * added once the runs are done.
 */
#include "bench/scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "bench/child.h"
#include "bench/gang_bench.h"
#include "bench/gang_scale_bench.h"
#include "bench/host_floor.h"
#include "bench/images.h"
#include "bench/line_model.h"
#include "bench/operator_bench.h"
#include "bench/page_bench.h"
#include "bench/publish_bench.h"
#include "bench/trace_gaps.h"

namespace varnix::bench {

namespace {

namespace fs = std::filesystem;

constexpr double real_ratio_limit = 1.03;
// Applied on both sides of 1: with a minimum of 40 s, a virtual run may report 39.8 to 40.2 s.
constexpr double virtual_ratio_tolerance = 0.005;
constexpr double virtual_wall_limit_s = 0.25;
// With five runs median() picks the third smallest, so up to two slow outliers do not move the
// result.
constexpr int upload_runs = 5;
constexpr double upload_tolerance_s = 0.005;       // on a pseudo-terminal
constexpr double turnaround_tolerance_s = 0.0001;  // from a block's last byte to the next
constexpr double nanos_per_s = 1e9;
constexpr int crowd_runs = 4;
constexpr std::size_t crowd_processors = 2;

// A compare and a write of what differs run against a board that holds
// the image already: all they do is read.
enum class Operation { Write, Read, Compare, SkipSame };
// On the real clock a separate board program runs behind a pseudo-terminal; on the virtual clock
// VARNIX simulates the board in its own process.
enum class Clock { Real, Virtual };
// Who else wants the processor: nobody; one busy process on the one
// processor the run is pinned to; four runs at once pinned to two processors.
enum class Crowd { Alone, BesideBusy, FourOnTwo };

// What a real-clock run must show besides its ratio to the minimum.
struct Limits {
  // An upper bound that may itself be reached. The optional limits are skipped when empty, but
  // once set they fail a row that lacks the figure.
  double ratio = real_ratio_limit;
  std::optional<double> cpu_per_s;
  std::optional<double> gap_us;  // the median gap between data bytes stays below
};

// The cases are filled by position in run_plan() and turnaround_row(), so a new field belongs at
// the end, with a default; one put in the middle would shift the values after it.
struct Case {
  std::string name;
  Operation operation;
  Clock clock;
  // Not owned: the image must outlive the case. It is dereferenced for every operation but the
  // read.
  const BenchImage* image;  // null for a read
  fs::path hex_file;
  int latency_us = 0;
  Limits limits = {};
  Crowd crowd = Crowd::Alone;
  int adapter_ms = 0;  // a USB adapter's latency timer in front of the board; 0: none
  bool two_wire = false;
  // A write is traced for its data bytes' gaps; untraced, it costs the
  // processor what a user's run does.
  bool traced = true;
};

// Through an adapter, against the latency-free minimum, so that the ratio is
// what the adapter still costs; on two wires only measured.
struct AdapterTarget {
  // The two ratios are upper bounds: with the 16 ms timer a write may take 1.25 times its minimum
  // and a read 1.45 times.
  int adapter_ms;
  double write;
  double read;
};
constexpr AdapterTarget adapter_targets[] = {{1, 1.05, 1.08}, {16, 1.25, 1.45}};

// One shared path: make_equal_board() writes the file, then either VARNIX's simulation or the
// board program is pointed at it.
fs::path equal_board_file(const Plan& plan) { return plan.work / "equal-board.bin"; }

struct Summary {
  long bytes = 0;
  double seconds = 0;
};

// Both operations share the prepared FLASH, the minimum and the words of the printed summary, and
// this test keeps the three in step.
bool on_equal_board(Operation operation) {
  return operation == Operation::Compare || operation == Operation::SkipSame;
}

// "Записано: 65535 байт; время записи: 47.31 sec.", the read's "Считано: ...",
// or the compare's "Проверено: ...".
std::optional<Summary> parse_summary(const std::string& output, Operation operation) {
  // Skip-same is looked up under the compare's words; a run whose output lacks them gives no
  // summary and counts as failed.
  const bool compares = on_equal_board(operation);
  const std::string count_word = operation == Operation::Write ? "Записано: "
                                 : compares                    ? "Проверено: "
                                                               : "Считано: ";
  const std::string time_word = operation == Operation::Write ? "время записи: "
                                : compares                    ? "время проверки: "
                                                              : "время чтения: ";
  // Searched from the end, so that the final summary wins over the same words printed earlier.
  const auto count_at = output.rfind(count_word);
  const auto time_at = output.rfind(time_word);
  if (count_at == std::string::npos || time_at == std::string::npos) return std::nullopt;
  Summary summary;
  // The number is read right after the label and stops at the first character that does not fit:
  // "65535 байт" gives 65535. A label with no number after it gives 0, not a failure.
  summary.bytes = std::strtol(output.c_str() + count_at + count_word.size(), nullptr, 10);
  summary.seconds = std::strtod(output.c_str() + time_at + time_word.size(), nullptr);
  return summary;
}

// The device matters only on the real clock, and an empty trace path leaves the trace option out.
std::vector<std::string> varnix_arguments(const Plan& plan, const Case& c,
                                          const std::string& device, const fs::path& trace) {
  std::vector<std::string> args{plan.programs.varnix.string()};
  // Relative to the work folder: VARNIX takes an argument that starts with
  // "/" for an option.
  if (c.operation != Operation::Read) args.push_back(c.hex_file.filename().string());
  if (c.operation == Operation::Compare) args.emplace_back("--compare");
  if (c.operation == Operation::SkipSame) args.emplace_back("--skip-same");
  // The simulated board takes its FLASH, adapter and wiring from these options, while on the real
  // clock board_options() hands the same settings to the board program; a new setting needs both.
  // latency_us has no option here, so a virtual case must leave it 0, or its minimum would count a
  // latency the run never had.
  if (c.clock == Clock::Virtual) {
    args.insert(args.end(), {"--com2=sim", "--clock=virtual", "--sim-start=loader"});
    if (on_equal_board(c.operation))
      args.push_back("--sim-flash=" + equal_board_file(plan).string());
    if (c.adapter_ms > 0) args.push_back("--sim-latency-ms=" + std::to_string(c.adapter_ms));
    if (c.two_wire) args.push_back("--sim-wiring=two");
  } else {
    args.push_back("--com2=" + device);
  }
  if (!trace.empty()) args.push_back("--trace=" + trace.string());
  // No reset box and no end beeps: the run is the operation alone.
  args.insert(args.end(), {"-w", "-q"});
  if (c.operation == Operation::Read) args.push_back("-t");
  if (c.two_wire) args.push_back("-l0");
  // Leaving the option out at 57600 relies on VARNIX using that rate by default, since the minimum
  // is computed from plan.baud either way.
  if (plan.baud != 57600) args.push_back("-r" + std::to_string(plan.baud));
  return args;
}

// The line model includes latency_us but not adapter_ms, so an adapter's cost shows up in the
// ratio and the plain latency does not.
double minimum_seconds(const Plan& plan, const Case& c) {
  LineModel line = line_at(plan.baud, c.latency_us * nanos_per_us);
  line.one_wire = !c.two_wire;
  Nanos minimum = 0;
  switch (c.operation) {
    case Operation::Write:
      minimum = write_minimum(c.image->bytes, line);
      break;
    case Operation::Read:
      minimum = read_minimum(line);
      break;
    case Operation::Compare:
    case Operation::SkipSame:
      // Nothing differs on an equal board, so skip-same has no block to write and is held to the
      // compare's minimum.
      minimum = compare_minimum(c.image->bytes, line);
      break;
  }
  return static_cast<double>(minimum) / nanos_per_s;
}

// The clock is not looked at, which lets turnaround_row() pass its virtual case to start the real
// board.
std::vector<std::string> board_options(const Plan& plan, const Case& c) {
  std::vector<std::string> options{"--start=loader", "--latency-us=" + std::to_string(c.latency_us),
                                   "--latency-ms=" + std::to_string(c.adapter_ms)};
  if (c.two_wire) options.emplace_back("--wiring=two");
  if (on_equal_board(c.operation)) options.push_back("--flash=" + equal_board_file(plan).string());
  return options;
}

// The board's FLASH holding the case's image, made afresh for each run.
bool make_equal_board(const Plan& plan, const Case& c) {
  std::string flash(c.image->bytes.begin(), c.image->bytes.end());
  // Fills up to 65536 bytes with FFh, the value of erased FLASH, so that a sparse image also
  // yields a whole memory. A longer image would be cut here.
  flash.resize(0x10000, static_cast<char>(0xFF));
  return write_file(equal_board_file(plan), flash);
}

// The row must have a ratio, as it is dereferenced unchecked; judge() returns earlier when there
// is none.
bool within_limits(const Row& row, const Limits& limits) {
  if (*row.ratio() > limits.ratio) return false;
  if (limits.cpu_per_s && (!row.cpu_per_s || *row.cpu_per_s > *limits.cpu_per_s)) return false;
  // The gap has to stay strictly below its limit, unlike the ratio and the CPU share: with a limit
  // of 503, a median of exactly 503 us fails.
  return !limits.gap_us || (row.gap_us && *row.gap_us < *limits.gap_us);
}

// The order of the tests matters. Two-wire adapter rows leave first with no verdict, and one-wire
// adapter rows are judged by ratio alone on either clock, before the clock's own rules could apply
// to them.
std::string judge(const Row& row, const Case& c) {
  const auto ratio = row.ratio();
  if (c.adapter_ms > 0 && c.two_wire) return "";
  if (!ratio) return "NOT met";
  if (c.adapter_ms > 0) return *ratio <= c.limits.ratio ? "met" : "NOT met";
  if (c.clock == Clock::Real) return within_limits(row, c.limits) ? "met" : "NOT met";
  // A virtual run that beats the minimum by too much fails as well, because it no longer matches
  // the protocol's timing.
  const bool close = std::fabs(*ratio - 1.0) <= virtual_ratio_tolerance;
  const bool quick = row.wall_s && *row.wall_s < virtual_wall_limit_s;
  return close && quick ? "met" : "NOT met";
}

// The processors the runs of a case are pinned to, from the end of this
// process's own set; empty when they run wherever the scheduler likes.
std::optional<Processors> processors_for(Crowd crowd, std::string& error) {
  // An empty set means no pinning, whereas nullopt means the case cannot run and error says why.
  if (crowd == Crowd::Alone) return Processors{};
  const Processors own = own_processors();
  const std::size_t wanted = crowd == Crowd::FourOnTwo ? crowd_processors : 1;
  if (own.size() < wanted) {
    error = "needs " + std::to_string(wanted) + " processors";
    return std::nullopt;
  }
  // For example, from processors 0, 1, 2 and 3 the crowd of four gets 2 and 3, and the run beside
  // a busy process gets 3.
  return Processors(own.end() - static_cast<std::ptrdiff_t>(wanted), own.end());
}

// Fills in what is known before the run, so that a case that fails to start still shows its
// settings and minimum.
Row row_of(const Plan& plan, const Case& c) {
  Row row;
  row.scenario = c.name;
  row.clock = c.clock == Clock::Real ? "real" : "virtual";
  row.latency_us = c.latency_us;
  row.adapter_ms = c.adapter_ms;
  if (c.adapter_ms > 0 && !c.two_wire) row.target = c.limits.ratio;
  row.minimum_s = minimum_seconds(plan, c);
  return row;
}

Row judged(Row row, const Case& c, const ChildRun& run, const fs::path& trace) {
  row.wall_s = run.wall_s;
  row.max_rss_kib = run.max_rss_kib;
  // A wall time of 0 leaves the CPU share empty, which then fails any limit set on it.
  if (run.wall_s > 0) row.cpu_per_s = run.cpu_s / run.wall_s;
  const auto summary = parse_summary(run.output, c.operation);
  // A run that exits with 0 but prints no summary is a failure too, so the note can read "exit
  // code 0". The time and memory figures set above stay in the row.
  if (run.exit_code != 0 || !summary) {
    row.note = "the run failed (exit code " + std::to_string(run.exit_code) + ")";
    row.verdict = "NOT met";
    return row;
  }
  row.bytes = summary->bytes;
  row.reported_s = summary->seconds;
  // On the real clock the whole process is held against the minimum; on the
  // virtual clock the machine's own time is what VARNIX prints.
  row.duration_s = c.clock == Clock::Real ? run.wall_s : summary->seconds;
  // Without a trace, or with one that holds no gaps, gap_us stays empty, and a case with a gap
  // limit is then not met.
  if (!trace.empty()) {
    if (const auto gaps = data_byte_gaps_us(trace); gaps && !gaps->empty())
      row.gap_us = median(*gaps);
  }
  // Comes last because the verdict reads the duration, wall time, CPU share and gap set above.
  row.verdict = judge(row, c);
  return row;
}

// Gives one row per run, four for the crowd, or a single failure row when anything cannot be
// started.
std::vector<Row> measure(const Plan& plan, const Case& c) {
  std::cerr << "varnix-bench: " << c.name << " (" << (c.clock == Clock::Real ? "real" : "virtual")
            << " clock) ...\n";
  const Row row = row_of(plan, c);
  auto failed = [&row](const std::string& why) {
    Row failure = row;
    failure.note = why;
    failure.verdict = "NOT met";
    return std::vector<Row>{failure};
  };
  std::string error;
  const std::optional<Processors> processors = processors_for(c.crowd, error);
  if (!processors) return failed(error);

  const int runs = c.crowd == Crowd::FourOnTwo ? crowd_runs : 1;
  if (on_equal_board(c.operation) && !make_equal_board(plan, c))
    return failed("cannot write " + equal_board_file(plan).string());
  // Holds the boards until the function returns, since the runs talk to their devices. The entries
  // of argvs and traces at one index belong to the same run.
  std::vector<PtyBoard> boards;
  std::vector<std::vector<std::string>> argvs;
  std::vector<fs::path> traces;
  for (int i = 0; i < runs; ++i) {
    std::string device;
    if (c.clock == Clock::Real) {
      // Each run gets a board of its own, so four simultaneous runs do not share a line.
      auto board = PtyBoard::start(plan.programs.board, board_options(plan, c), error);
      if (!board) return failed(error);
      device = board->device();
      boards.push_back(std::move(*board));
    }
    // Numbered names, trace-1.txt to trace-4.txt for the crowd, keep simultaneous runs from
    // writing over each other's trace. An empty path stands for no trace.
    traces.push_back(c.operation == Operation::Write && c.traced
                         ? plan.work / ("trace-" + std::to_string(i + 1) + ".txt")
                         : fs::path());
    argvs.push_back(varnix_arguments(plan, c, device, traces.back()));
  }
  // Started after the boards and just before the runs, on the one processor the run is pinned to,
  // so that the two compete for it.
  std::optional<BusyProcess> busy =
      c.crowd == Crowd::BesideBusy ? BusyProcess::start(processors->front(), error) : std::nullopt;
  if (c.crowd == Crowd::BesideBusy && !busy) return failed(error);
  const auto results = run_children(argvs, plan.work, *processors, error);
  // Dropped at once, so that the busy process does not burden what follows.
  busy.reset();
  if (!results) return failed(error);

  std::vector<Row> rows;
  for (std::size_t i = 0; i < results->size(); ++i) {
    Row one = row;
    if (runs > 1) one.scenario += " #" + std::to_string(i + 1);
    rows.push_back(judged(one, c, (*results)[i], traces[i]));
  }
  return rows;
}

// Google Benchmark's CSV: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
std::vector<Row> hex_reader_rows(const Plan& plan) {
  std::cerr << "varnix-bench: HEX reader ...\n";
  std::string error;
  const auto run = run_child({plan.programs.hex_reader_bench.string(), "--benchmark_format=csv"},
                             plan.work, error);
  if (!run || run->exit_code != 0) {
    // The failure row carries a note but no verdict, as this benchmark is not held to any target.
    Row row;
    row.scenario.assign("hex_reader");
    row.note = run ? std::string("the benchmark failed") : error;
    return {row};
  }
  std::vector<Row> rows;
  std::istringstream lines(run->output);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that open with a quoted benchmark name are results; the column header and other
    // text are passed over.
    if (!line.starts_with("\"BM_")) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    // Splits at every comma without regard to quotes, which holds only while benchmark names
    // contain no comma.
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() < 6) continue;
    Row row;
    // The name still has its quotes: "BM_hex_feed" with them is 13 characters, so 8 are taken from
    // position 4, giving hex_feed.
    row.scenario = fields[0].substr(4, fields[0].size() - 5);  // without "BM_ and "
    // Bytes per second to decimal megabytes: 250000000 becomes 250.
    row.throughput_mb_s = std::strtod(fields[5].c_str(), nullptr) / 1e6;
    row.max_rss_kib = run->max_rss_kib;
    row.note =
        row.scenario == "hex_feed" ? "records held in memory" : "the same records read from a file";
    rows.push_back(row);
  }
  return rows;
}

// Through a USB adapter at each latency of the targets: a full write and a
// full read-back on one wire, held to the targets, and on two wires, measured.
void add_adapter_cases(std::vector<Case>& cases, Clock clock, const BenchImage& full,
                       const fs::path& full_hex) {
  for (const AdapterTarget& t : adapter_targets) {
    const std::string through = ", adapter " + std::to_string(t.adapter_ms) + " ms";
    Case write{"write full 64 KiB" + through, Operation::Write, clock, &full, full_hex};
    Case read{"read-back full pass" + through, Operation::Read, clock, nullptr, {}};
    // Replaces the default limits with a ratio only, so no CPU share or gap is asked of adapter
    // rows.
    write.limits = Limits{t.write, {}, {}};
    read.limits = Limits{t.read, {}, {}};
    // Each case is pushed twice: first as it is, on one wire, then renamed and switched to two
    // wires. The list holds copies, so the later change does not reach the first entry.
    for (Case* c : {&write, &read}) {
      c->adapter_ms = t.adapter_ms;
      cases.push_back(*c);
      c->name += ", two-wire";
      c->two_wire = true;
      cases.push_back(*c);
    }
  }
}

// What the adapter's latency added, against the same run without it.
void note_latency_costs(std::vector<Row>& rows) {
  for (Row& with : rows) {
    // Failed runs have no duration and are skipped, as are adapter rows.
    if (with.latency_us == 0 || with.adapter_ms != 0 || !with.duration_s) continue;
    for (const Row& without : rows) {
      // The pair is found by equal scenario and clock, so the latency case must keep exactly the
      // name of the case without latency.
      if (without.latency_us != 0 || without.adapter_ms != 0 || without.scenario != with.scenario ||
          without.clock != with.clock || !without.duration_s) {
        continue;
      }
      // The sign is printed too: 48.500 s against 47.310 s gives "+1.190 s".
      char text[96];
      std::snprintf(text, sizeof text, "latency costs %+.3f s over the same run without it",
                    *with.duration_s - *without.duration_s);
      with.note = text;
    }
  }
}

// ---- the ROM bootstrap's upload and a write's block turnaround, from the
// wire trace, each held against the same exchange on the virtual clock,
// where the host costs nothing but its port cycles.

std::optional<ChildRun> traced_run(const Plan& plan, const std::vector<std::string>& args,
                                   std::string& error) {
  // The input file enter.txt is written by prepare_bootstrap_files(), which must have run before.
  auto run = run_child(args, plan.work, error, {}, plan.work / "enter.txt");
  if (run && run->exit_code != 0) {
    error = "the run failed (exit code " + std::to_string(run->exit_code) + ")";
    return std::nullopt;
  }
  return run;
}

// The sample image from the board's ROM, Enter at the reset box.
std::vector<std::string> bootstrap_arguments(const Plan& plan, const std::string& device,
                                             int adapter_ms, const fs::path& trace) {
  // Unlike varnix_arguments(), this asks for neither a start in the loader nor -w, so the run goes
  // through the reset box and the ROM. An empty device selects the simulation on the virtual
  // clock.
  std::vector<std::string> args{plan.programs.varnix.string(), "FIRM.HEX"};
  if (device.empty()) {
    args.insert(args.end(), {"--com2=sim", "--clock=virtual"});
    if (adapter_ms > 0) args.push_back("--sim-latency-ms=" + std::to_string(adapter_ms));
  } else {
    args.push_back("--com2=" + device);
  }
  args.insert(args.end(), {"--trace=" + trace.string(), "-q"});
  if (plan.baud != 57600) args.push_back("-r" + std::to_string(plan.baud));
  return args;
}

std::optional<double> upload_seconds(const Plan& plan, const std::string& device, int adapter_ms,
                                     std::string& error) {
  // The same trace file serves every upload, so it is read before the next run replaces it.
  const fs::path trace = plan.work / "upload-trace.txt";
  if (!traced_run(plan, bootstrap_arguments(plan, device, adapter_ms, trace), error))
    return std::nullopt;
  const std::optional<double> us = bootstrap_upload_us(trace);
  if (!us) error = "the trace holds no whole upload";
  return us ? std::optional<double>(*us / 1e6) : std::nullopt;
}

Row failed_row(Row row, const std::string& why) {
  row.note = why;
  row.verdict = "NOT met";
  return row;
}

// Takes a copy because it sorts, and needs at least one value.
std::string seconds_range(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.4f to %.4f s", values.front(), values.back());
  return text;
}

Row upload_row(const Plan& plan, int adapter_ms, double tolerance_s) {
  std::cerr << "varnix-bench: bootstrap upload" << (adapter_ms > 0 ? " through an adapter" : "")
            << " (real clock) ...\n";
  Row row;
  row.scenario = "bootstrap upload, probe to start header";
  if (adapter_ms > 0) row.scenario += ", adapter " + std::to_string(adapter_ms) + " ms";
  row.clock = "real";
  row.adapter_ms = adapter_ms;
  std::string error;
  // The reference goes through the same adapter latency, so the difference left is what the host
  // adds.
  const std::optional<double> reference = upload_seconds(plan, "", adapter_ms, error);
  if (!reference) return failed_row(row, error);
  std::vector<double> took;
  for (int i = 0; i < upload_runs; ++i) {
    // A new board for each run, started in its ROM, because an upload is possible only from there.
    auto board = PtyBoard::start(
        plan.programs.board, {"--start=rom", "--latency-ms=" + std::to_string(adapter_ms)}, error);
    if (!board) return failed_row(row, error);
    const std::optional<double> seconds = upload_seconds(plan, board->device(), adapter_ms, error);
    if (!seconds) return failed_row(row, error);
    took.push_back(*seconds);
  }
  row.minimum_s = reference;
  row.duration_s = median(took);
  // The difference counts, not the ratio, and only upwards: with a reference of 0.1000 s and 5 ms
  // allowed, 0.1040 s is met and 0.1060 s is not.
  row.verdict = *row.duration_s - *reference <= tolerance_s ? "met" : "NOT met";
  char note[160];
  std::snprintf(note, sizeof note,
                "median of %d runs (%s); held against the virtual clock's, within %.0f ms",
                upload_runs, seconds_range(took).c_str(), tolerance_s * 1e3);
  row.note = note;
  return row;
}

std::optional<double> median_turnaround_s(const Plan& plan, const Case& c,
                                          const std::string& device, std::string& error) {
  const fs::path trace = plan.work / "turnaround-trace.txt";
  if (!traced_run(plan, varnix_arguments(plan, c, device, trace), error)) return std::nullopt;
  const auto turnarounds = block_turnarounds_us(trace);
  // A turnaround needs a byte after the block's last one, so a trace that ends inside or right
  // after its only block gives none.
  if (!turnarounds || turnarounds->empty()) {
    error = "the trace holds no whole block";
    return std::nullopt;
  }
  return median(*turnarounds) / 1e6;
}

Row turnaround_row(const Plan& plan, const BenchImage& image, const fs::path& hex) {
  std::cerr << "varnix-bench: block turnaround (real clock) ...\n";
  Row row;
  row.scenario = "block turnaround, 16 KiB";
  row.clock = "real";
  std::string error;
  const Case on_virtual{row.scenario, Operation::Write, Clock::Virtual, &image, hex};
  const std::optional<double> reference = median_turnaround_s(plan, on_virtual, "", error);
  if (!reference) return failed_row(row, error);
  auto board = PtyBoard::start(plan.programs.board, board_options(plan, on_virtual), error);
  if (!board) return failed_row(row, error);
  // Only the clock changes, so both runs write the same image with the same settings and their
  // medians can be compared.
  Case on_real = on_virtual;
  on_real.clock = Clock::Real;
  const std::optional<double> took = median_turnaround_s(plan, on_real, board->device(), error);
  if (!took) return failed_row(row, error);
  row.minimum_s = reference;
  row.duration_s = took;
  // One-sided as well: against 0.700 ms on the virtual clock, 0.790 ms is met and 0.810 ms is not.
  row.verdict = *took - *reference <= turnaround_tolerance_s ? "met" : "NOT met";
  char note[160];
  std::snprintf(note, sizeof note,
                "median from a block's last data byte to the next command: %.3f ms, on the "
                "virtual clock %.3f ms; within 0.1 ms",
                *took * 1e3, *reference * 1e3);
  row.note = note;
  return row;
}

// The copies overwrite what an earlier benchmark left in the folder; a copy that fails throws out
// of run_plan().
void prepare_bootstrap_files(const Plan& plan) {
  for (const char* name : {"FIRM.HEX", "qorvinp.bin"})
    fs::copy_file(plan.programs.examples / name, plan.work / name,
                  fs::copy_options::overwrite_existing);
  write_file(plan.work / "enter.txt", "\r");
}

}  // namespace

std::vector<Row> run_plan(const Plan& plan) {
  fs::create_directories(plan.work);
  // The cases keep pointers to these images, so they must stay in scope until the last case has
  // run.
  const BenchImage full = full_image();
  const BenchImage sparse = sparse_image();
  const BenchImage sector = sector_image();
  const fs::path full_hex = plan.work / "FULL.HEX";
  const fs::path sparse_hex = plan.work / "SPARSE.HEX";
  const fs::path sector_hex = plan.work / "SECTOR.HEX";
  write_file(full_hex, hex_text(full));
  write_file(sparse_hex, hex_text(sparse));
  write_file(sector_hex, hex_text(sector));

  std::vector<Case> cases{
      {"write full 64 KiB", Operation::Write, Clock::Virtual, &full, full_hex},
      {"write sparse 14 KiB", Operation::Write, Clock::Virtual, &sparse, sparse_hex},
      {"read-back full pass", Operation::Read, Clock::Virtual, nullptr, {}},
      {"compare full 64 KiB, equal board", Operation::Compare, Clock::Virtual, &full, full_hex},
      {"skip-same full 64 KiB, equal board", Operation::SkipSame, Clock::Virtual, &full, full_hex},
      {"compare sparse 14 KiB, equal board", Operation::Compare, Clock::Virtual, &sparse,
       sparse_hex},
  };
  if (plan.adapter) add_adapter_cases(cases, Clock::Virtual, full, full_hex);
  if (plan.real_clock) {
    // A run sleeps between its events, so that it leaves the processor to
    // others and keeps its pace when they want it too.
    const Limits write{1.015, 0.25, 503};
    const Limits paced{real_ratio_limit, 0.25, 503};
    // Half the processor the emulation took before it spun less and looked
    // at its devices only when they could have something; held on a run
    // without the wire trace, as a user's is.
    const Limits paced_gaps{real_ratio_limit, {}, 503};
    // No gap limit here: the case is untraced, has no gap figure, and would fail any such limit.
    const Limits lean{real_ratio_limit, 0.08, {}};
    // Also without a gap limit, since only writes are traced.
    const Limits read{real_ratio_limit, 0.15, {}};
    // Competing for the processor stretches the run and its gaps, so only the ratio is held, and
    // more loosely.
    const Limits crowded{1.06, {}, {}};
    cases.insert(
        cases.end(),
        {
            {"write full 64 KiB", Operation::Write, Clock::Real, &full, full_hex, 0, write},
            {"write sparse 14 KiB", Operation::Write, Clock::Real, &sparse, sparse_hex, 0, paced},
            {"read-back full pass", Operation::Read, Clock::Real, nullptr, {}, 0, read},
            {"compare full 64 KiB, equal board", Operation::Compare, Clock::Real, &full, full_hex,
             0, read},
            {"skip-same full 64 KiB, equal board", Operation::SkipSame, Clock::Real, &full,
             full_hex, 0, read},
            {"compare sparse 14 KiB, equal board", Operation::Compare, Clock::Real, &sparse,
             sparse_hex, 0, read},
            {"write 16 KiB", Operation::Write, Clock::Real, &sector, sector_hex, 0, paced_gaps},
            {"write 16 KiB, no trace", Operation::Write, Clock::Real, &sector, sector_hex, 0, lean,
             Crowd::Alone, 0, false, false},
            {"write 16 KiB beside busy", Operation::Write, Clock::Real, &sector, sector_hex, 0,
             crowded, Crowd::BesideBusy},
            {"write 16 KiB 4 on 2 CPUs", Operation::Write, Clock::Real, &sector, sector_hex, 0,
             crowded, Crowd::FourOnTwo},
        });
    if (plan.latency_us > 0) {
      // Bears the same name as the full write above, which is how note_latency_costs() pairs the
      // two.
      cases.push_back({"write full 64 KiB", Operation::Write, Clock::Real, &full, full_hex,
                       plan.latency_us, paced});
    }
    if (plan.adapter) add_adapter_cases(cases, Clock::Real, full, full_hex);
  }
  std::vector<Row> rows;
  for (const Case& c : cases) {
    // An empty filter is found in every name, so all cases run.
    if (c.name.find(plan.only) == std::string::npos) continue;
    for (Row& row : measure(plan, c)) rows.push_back(std::move(row));
  }
  if (plan.real_clock) {
    // Needed by the turnaround as well as the upload, because both take their input from
    // enter.txt.
    prepare_bootstrap_files(plan);
    const auto wanted = [&plan](const std::string& name) {
      return name.find(plan.only) != std::string::npos;
    };
    // The filter is matched against this short name, not the row's full scenario, so "upload"
    // selects both upload rows.
    if (wanted("bootstrap upload")) rows.push_back(upload_row(plan, 0, upload_tolerance_s));
    // The allowance of 16 ms equals one period of the adapter's timer.
    if (plan.adapter && wanted("bootstrap upload")) rows.push_back(upload_row(plan, 16, 16e-3));
    if (wanted("block turnaround")) rows.push_back(turnaround_row(plan, sector, sector_hex));
  }
  // Waits until all the runs are in, because it looks for pairs among the finished rows.
  note_latency_costs(rows);
  // The floor beside every 16 KiB write it is held against.
  const bool sixteen = std::any_of(rows.begin(), rows.end(), [](const Row& row) {
    return row.clock == "real" && row.scenario.starts_with("write 16 KiB");
  });
  if (plan.real_clock &&
      (sixteen || std::string(host_floor_scenario).find(plan.only) != std::string::npos)) {
    const Row floor = host_floor_row(static_cast<long>(sector.loaded()));
    // The notes are made before the floor joins the rows, so the floor is not compared with
    // itself.
    note_host_floor(rows, floor);
    rows.push_back(floor);
  }
  if (plan.real_clock && std::string(gang_scenario).find(plan.only) != std::string::npos) {
    for (Row& row : gang_rows(plan, sector_hex)) rows.push_back(std::move(row));
  }
  if (plan.real_clock && std::string(gang_scale_scenario).find(plan.only) != std::string::npos) {
    for (Row& row : gang_scale_rows(plan, sector_hex)) rows.push_back(std::move(row));
  }
  if (plan.real_clock && std::string(operator_scenario).find(plan.only) != std::string::npos) {
    for (Row& row : operator_rows(plan)) rows.push_back(std::move(row));
  }
  if (plan.real_clock && std::string(page_scenario).find(plan.only) != std::string::npos) {
    for (Row& row : page_rows(plan, sector_hex)) rows.push_back(std::move(row));
  }
  if (plan.real_clock && std::string(publish_scenario).find(plan.only) != std::string::npos) {
    for (Row& row : publish_rows(plan, sector_hex)) rows.push_back(std::move(row));
  }
  // Runs only without a filter; naming hex_reader in the filter does not bring it in.
  if (plan.only.empty()) {
    for (Row& row : hex_reader_rows(plan)) rows.push_back(row);
  }
  return rows;
}

}  // namespace varnix::bench
