/*
 * Turns the benches' rows into a console table and a CSV file. Both outputs format optional
 * numbers through fixed and take the ratio from Row::ratio, so they agree on what is blank and
 * differ in the decimals they keep.
 */
#include "bench/report.h"

#include <cstdio>
#include <fstream>

namespace varnix::bench {

namespace {

// A value that was not measured becomes an empty cell, which keeps it apart from a measured 0.
std::string fixed(const std::optional<double>& value, int decimals) {
  if (!value) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

// Notes are free text: quoted, with quotes doubled.
std::string csv_text(const std::string& text) {
  // A note such as walls 1.200, 1.250 holds commas that would otherwise split it into columns; a
  // "b" c is written as "a ""b"" c".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::optional<double> Row::ratio() const {
  // No ratio without both times, nor with a minimum of zero or less, which would make the division
  // meaningless; 2.10 over 2.00 gives 1.05.
  if (!minimum_s || !duration_s || *minimum_s <= 0) return std::nullopt;
  return *duration_s / *minimum_s;
}

std::string values_text(const std::vector<double>& values) {
  std::string text;
  for (double value : values) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%.3f", text.empty() ? "" : ", ", value);
    text += buffer;
  }
  return text;
}

void print_table(const std::vector<Row>& rows) {
  // The widths here must match those of the row format below. The limit column shows Row::target,
  // while the target column shows the verdict.
  std::printf("%-44s %-7s %6s %5s %6s %9s %9s %7s %5s %9s %8s %5s %7s %8s %7s %-8s %s\n",
              "scenario", "clock", "lat_us", "adapt", "bytes", "minimum", "duration", "ratio",
              "limit", "reported", "wall", "cpu/s", "gap_us", "MB/s", "rss_KiB", "target", "note");
  for (const Row& r : rows) {
    std::printf(
        "%-44s %-7s %6d %5d %6ld %9s %9s %7s %5s %9s %8s %5s %7s %8s %7ld %-8s %s\n",
        r.scenario.c_str(), r.clock.c_str(), r.latency_us, r.adapter_ms, r.bytes,
        fixed(r.minimum_s, 3).c_str(), fixed(r.duration_s, 3).c_str(), fixed(r.ratio(), 4).c_str(),
        fixed(r.target, 2).c_str(), fixed(r.reported_s, 2).c_str(), fixed(r.wall_s, 3).c_str(),
        fixed(r.cpu_per_s, 2).c_str(), fixed(r.gap_us, 1).c_str(),
        fixed(r.throughput_mb_s, 1).c_str(), r.max_rss_kib, r.verdict.c_str(), r.note.c_str());
  }
}

bool write_csv(const std::filesystem::path& path, const std::vector<Row>& rows,
               std::string& error) {
  std::ofstream out(path);
  // The names must keep the order of the fields written below. Clock and verdict go out unquoted,
  // so they must hold no comma or quote.
  out << "scenario,clock,latency_us,adapter_ms,bytes,minimum_s,duration_s,ratio,ratio_limit,"
         "reported_s,wall_s,cpu_per_s,gap_us,throughput_mb_s,max_rss_kib,target,note\n";
  for (const Row& r : rows) {
    out << csv_text(r.scenario) << ',' << r.clock << ',' << r.latency_us << ',' << r.adapter_ms
        << ',' << r.bytes << ',' << fixed(r.minimum_s, 6) << ',' << fixed(r.duration_s, 6) << ','
        << fixed(r.ratio(), 5) << ',' << fixed(r.target, 2) << ',' << fixed(r.reported_s, 2) << ','
        << fixed(r.wall_s, 6) << ',' << fixed(r.cpu_per_s, 4) << ',' << fixed(r.gap_us, 2) << ','
        << fixed(r.throughput_mb_s, 2) << ',' << r.max_rss_kib << ',' << r.verdict << ','
        << csv_text(r.note) << '\n';
  }
  // Flushed first, so that an error in writing buffered text shows in the test below, which also
  // catches a file that did not open.
  out.flush();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace varnix::bench
