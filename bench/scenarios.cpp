#include "bench/scenarios.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "bench/child.h"
#include "bench/images.h"
#include "bench/line_model.h"

namespace varnix::bench {

namespace {

namespace fs = std::filesystem;

constexpr double real_ratio_limit = 1.03;
constexpr double virtual_ratio_tolerance = 0.005;
constexpr double virtual_wall_limit_s = 1.0;
constexpr double nanos_per_s = 1e9;

enum class Operation { Write, Read };
enum class Clock { Real, Virtual };

struct Case {
  std::string name;
  Operation operation;
  Clock clock;
  const BenchImage* image;  // null for a read
  fs::path hex_file;
  int latency_us = 0;
};

struct Summary {
  long bytes = 0;
  double seconds = 0;
};

// "Записано: 65535 байт; время записи: 47.31 sec." or the read's "Считано: ...".
std::optional<Summary> parse_summary(const std::string& output, Operation operation) {
  const std::string count_word = operation == Operation::Write ? "Записано: " : "Считано: ";
  const std::string time_word = operation == Operation::Write ? "время записи: " : "время чтения: ";
  const auto count_at = output.rfind(count_word);
  const auto time_at = output.rfind(time_word);
  if (count_at == std::string::npos || time_at == std::string::npos) return std::nullopt;
  Summary summary;
  summary.bytes = std::strtol(output.c_str() + count_at + count_word.size(), nullptr, 10);
  summary.seconds = std::strtod(output.c_str() + time_at + time_word.size(), nullptr);
  return summary;
}

std::vector<std::string> varnix_arguments(const Plan& plan, const Case& c,
                                          const std::string& device) {
  std::vector<std::string> args{plan.programs.varnix.string()};
  // Relative to the work folder: VARNIX takes an argument that starts with
  // "/" for an option.
  if (c.operation == Operation::Write) args.push_back(c.hex_file.filename().string());
  if (c.clock == Clock::Virtual) {
    args.insert(args.end(), {"--com2=sim", "--clock=virtual", "--sim-start=loader"});
  } else {
    args.push_back("--com2=" + device);
  }
  // No reset box and no end beeps: the run is the operation alone.
  args.insert(args.end(), {"-w", "-q"});
  if (c.operation == Operation::Read) args.push_back("-t");
  if (plan.baud != 57600) args.push_back("-r" + std::to_string(plan.baud));
  return args;
}

double minimum_seconds(const Plan& plan, const Case& c) {
  const LineModel line = line_at(plan.baud, c.latency_us * nanos_per_us);
  const Nanos minimum =
      c.operation == Operation::Write ? write_minimum(c.image->bytes, line) : read_minimum(line);
  return static_cast<double>(minimum) / nanos_per_s;
}

std::string judge(const Row& row, Clock clock) {
  const auto ratio = row.ratio();
  if (!ratio) return "NOT met";
  if (clock == Clock::Real) return *ratio <= real_ratio_limit ? "met" : "NOT met";
  const bool close = std::fabs(*ratio - 1.0) <= virtual_ratio_tolerance;
  const bool quick = row.wall_s && *row.wall_s < virtual_wall_limit_s;
  return close && quick ? "met" : "NOT met";
}

Row measure(const Plan& plan, const Case& c) {
  Row row;
  row.scenario = c.name;
  row.clock = c.clock == Clock::Real ? "real" : "virtual";
  row.latency_us = c.latency_us;
  row.minimum_s = minimum_seconds(plan, c);
  std::cerr << "varnix-bench: " << c.name << " (" << row.clock << " clock) ...\n";

  std::string error;
  const std::optional<PtyBoard> board =
      c.clock == Clock::Real
          ? PtyBoard::start(plan.programs.board,
                            {"--start=loader", "--latency-us=" + std::to_string(c.latency_us)},
                            error)
          : std::nullopt;
  if (c.clock == Clock::Real && !board) {
    row.note = error;
    return row;
  }
  const auto run =
      run_child(varnix_arguments(plan, c, board ? board->device() : ""), plan.work, error);
  if (!run) {
    row.note = error;
    return row;
  }
  row.wall_s = run->wall_s;
  row.max_rss_kib = run->max_rss_kib;
  if (run->wall_s > 0) row.cpu_per_s = run->cpu_s / run->wall_s;
  const auto summary = parse_summary(run->output, c.operation);
  if (run->exit_code != 0 || !summary) {
    row.note = "the run failed (exit code " + std::to_string(run->exit_code) + ")";
    return row;
  }
  row.bytes = summary->bytes;
  row.reported_s = summary->seconds;
  // On the real clock the whole process is held against the minimum; on the
  // virtual clock the machine's own time is what VARNIX prints.
  row.duration_s = c.clock == Clock::Real ? run->wall_s : summary->seconds;
  row.verdict = judge(row, c.clock);
  return row;
}

// Google Benchmark's CSV: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
std::vector<Row> hex_reader_rows(const Plan& plan) {
  std::cerr << "varnix-bench: HEX reader ...\n";
  std::string error;
  const auto run = run_child({plan.programs.hex_reader_bench.string(), "--benchmark_format=csv"},
                             plan.work, error);
  if (!run || run->exit_code != 0) {
    Row row;
    row.scenario.assign("hex_reader");
    row.note = run ? std::string("the benchmark failed") : error;
    return {row};
  }
  std::vector<Row> rows;
  std::istringstream lines(run->output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("\"BM_")) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() < 6) continue;
    Row row;
    row.scenario = fields[0].substr(4, fields[0].size() - 5);  // without "BM_ and "
    row.throughput_mb_s = std::strtod(fields[5].c_str(), nullptr) / 1e6;
    row.max_rss_kib = run->max_rss_kib;
    row.note =
        row.scenario == "hex_feed" ? "records held in memory" : "the same records read from a file";
    rows.push_back(row);
  }
  return rows;
}

// What the adapter's latency added, against the same run without it.
void note_latency_costs(std::vector<Row>& rows) {
  for (Row& with : rows) {
    if (with.latency_us == 0 || !with.duration_s) continue;
    for (const Row& without : rows) {
      if (without.latency_us != 0 || without.scenario != with.scenario ||
          without.clock != with.clock || !without.duration_s) {
        continue;
      }
      char text[96];
      std::snprintf(text, sizeof text, "latency costs %+.3f s over the same run without it",
                    *with.duration_s - *without.duration_s);
      with.note = text;
    }
  }
}

}  // namespace

std::vector<Row> run_plan(const Plan& plan) {
  fs::create_directories(plan.work);
  const BenchImage full = full_image();
  const BenchImage sparse = sparse_image();
  const fs::path full_hex = plan.work / "FULL.HEX";
  const fs::path sparse_hex = plan.work / "SPARSE.HEX";
  write_file(full_hex, hex_text(full));
  write_file(sparse_hex, hex_text(sparse));

  std::vector<Case> cases{
      {"write full 64 KiB", Operation::Write, Clock::Virtual, &full, full_hex},
      {"write sparse 14 KiB", Operation::Write, Clock::Virtual, &sparse, sparse_hex},
      {"read-back full pass", Operation::Read, Clock::Virtual, nullptr, {}},
  };
  if (plan.real_clock) {
    cases.insert(cases.end(),
                 {
                     {"write full 64 KiB", Operation::Write, Clock::Real, &full, full_hex},
                     {"write sparse 14 KiB", Operation::Write, Clock::Real, &sparse, sparse_hex},
                     {"read-back full pass", Operation::Read, Clock::Real, nullptr, {}},
                 });
    if (plan.latency_us > 0) {
      cases.push_back(
          {"write full 64 KiB", Operation::Write, Clock::Real, &full, full_hex, plan.latency_us});
    }
  }
  std::vector<Row> rows;
  for (const Case& c : cases) rows.push_back(measure(plan, c));
  note_latency_costs(rows);
  for (Row& row : hex_reader_rows(plan)) rows.push_back(row);
  return rows;
}

}  // namespace varnix::bench
