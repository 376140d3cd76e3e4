#pragma once
// The results table: one row per measurement, printed aligned for a reader
// and written as CSV for a script.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnix::bench {

struct Row {
  std::string scenario;
  std::string clock = "-";  // "real" or "virtual" for a run
  int latency_us = 0;
  int adapter_ms = 0;                // a USB adapter's latency timer before the board
  long bytes = 0;                    // data bytes carried, as VARNIX reports them
  std::optional<double> minimum_s;   // what the protocol allows
  std::optional<double> duration_s;  // what the run took, held against the minimum
  std::optional<double> reported_s;  // the duration VARNIX printed
  std::optional<double> wall_s;      // real time of the whole process
  std::optional<double> cpu_per_s;   // CPU seconds per second of the process
  std::optional<double> gap_us;      // median time between the data bytes of a block
  std::optional<double> throughput_mb_s;
  long max_rss_kib = 0;
  std::optional<double> target;  // the ratio the row is held to, when it has its own
  std::string verdict;           // against the target: "met", "NOT met" or empty
  std::string note;

  std::optional<double> ratio() const;
};

// Figures of a row's note: "1.234, 1.250", three decimals each.
std::string values_text(const std::vector<double>& values);

void print_table(const std::vector<Row>& rows);
bool write_csv(const std::filesystem::path& path, const std::vector<Row>& rows, std::string& error);

}  // namespace varnix::bench
