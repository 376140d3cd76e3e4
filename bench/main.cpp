// varnix-bench: how close VARNIX comes to the protocol's own limit. Prints
// the results table and writes it as CSV.

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/report.h"
#include "bench/scenarios.h"

namespace {

namespace fs = std::filesystem;
using varnix::bench::Plan;

constexpr int exit_ok = 0;
// Also returned when the CSV cannot be written; a "NOT met" verdict alone does not lead here.
constexpr int exit_run_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage =
    "Usage: varnix-bench [--csv=FILE] [--work=DIR] [--no-real] [--no-adapter] [--latency-us=N]\n"
    "                    [--baud=N] [--only=TEXT] [--varnix=FILE]\n"
    "  --csv=FILE      where the table goes as CSV (default: none)\n"
    "  --work=DIR      images, dumps and read-back files (default: a new folder in /tmp)\n"
    "  --no-real       only the virtual-clock runs and the HEX reader (seconds, not minutes)\n"
    "  --no-adapter    without the rows through a USB adapter's latency timer (1 and 16 ms)\n"
    "  --latency-us=N  the board's turnaround in the adapter-latency row (default 1000; 0: no "
    "row)\n"
    "  --baud=N        line rate below 57600 (VARNIX's -r), default 57600\n"
    "  --only=TEXT     only the runs whose scenario name contains TEXT\n"
    "  --varnix=FILE   the VARNIX program to measure (default: the one built beside it)\n";

// Takes a whole decimal number from 0 to 10,000,000 and leaves value untouched on failure. The
// copy gives strtol the terminating null that a string_view need not have; "12x" fails because
// parsing stops at the x, and an overflowing number because strtol saturates above the limit.
bool number(std::string_view text, int& value) {
  char* end = nullptr;
  const std::string copy(text);
  const long parsed = std::strtol(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || parsed < 0 || parsed > 10'000'000) return false;
  value = static_cast<int>(parsed);
  return true;
}

// A later option overrides an earlier one. On false, plan may already hold the options before the
// bad one, so the caller must not go on with it.
bool parse(int argc, char** argv, Plan& plan, fs::path& csv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Without a "=" find gives npos, and npos + 1 wraps to 0, so value is the whole argument; the
    // branches that use it have matched a "=" first.
    const auto value = arg.substr(arg.find('=') + 1);
    if (arg.starts_with("--csv=")) {
      csv = fs::path(std::string(value));
    } else if (arg.starts_with("--work=")) {
      plan.work = fs::path(std::string(value));
    } else if (arg.starts_with("--varnix=")) {
      plan.programs.varnix = fs::path(std::string(value));
    } else if (arg.starts_with("--only=")) {
      plan.only = std::string(value);
    } else if (arg == "--no-real") {
      plan.real_clock = false;
    } else if (arg == "--no-adapter") {
      plan.adapter = false;
    } else if (arg.starts_with("--latency-us=")) {
      if (!number(value, plan.latency_us)) return false;
    } else if (arg.starts_with("--baud=")) {
      // Zero has to be refused here because line_at divides by the rate.
      if (!number(value, plan.baud) || plan.baud < 1 || plan.baud > 57600) return false;
    } else {
      return false;
    }
  }
  return true;
}

fs::path new_work_folder() {
  std::string pattern = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the mutable string. If it fails, the fixed
  // name is used and run_plan creates that folder.
  if (::mkdtemp(pattern.data()) == nullptr) return fs::temp_directory_path() / "varnix-bench";
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  plan.programs = {
      VARNIX_BINARY, VARNIX_BOARD_BINARY, VARNIX_HEX_READER_BENCH, {}, VARNIX_EXAMPLES};
#ifdef VARNIX_GANG_BINARY
  plan.programs.gang = VARNIX_GANG_BINARY;
#endif
  fs::path csv;
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << usage;
    return exit_ok;
  }
  if (!parse(argc, argv, plan, csv)) {
    std::cerr << usage;
    return exit_usage;
  }
  // Done after parsing, so that a usage error leaves no folder behind.
  if (plan.work.empty()) plan.work = new_work_folder();

  const auto rows = varnix::bench::run_plan(plan);
  // Printed before the CSV is tried, so a failed write still leaves the results on standard
  // output.
  varnix::bench::print_table(rows);
  std::string error;
  if (!csv.empty() && !varnix::bench::write_csv(csv, rows, error)) {
    std::cerr << "varnix-bench: " << error << '\n';
    return exit_run_failed;
  }
  for (const auto& row : rows) {
    // Failed runs carry neither figure; a HEX reader row has only a throughput and still counts as
    // done.
    if (!row.duration_s && !row.throughput_mb_s) return exit_run_failed;
  }
  return exit_ok;
}
