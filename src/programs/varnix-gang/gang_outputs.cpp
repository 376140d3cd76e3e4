#include "programs/varnix-gang/gang_outputs.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/host/dos_files.h"
#include "platform/host/output_file.h"
#include "programs/common/varnix_arguments.h"
#include "programs/varnix-gang/board_run.h"

namespace gang {
namespace {

namespace pf = varnix::platform;

struct ReadFile {
  std::string role;
  std::filesystem::path path;
};

// What the runs read or hold: every argument that may name a file (up to a
// comma; the -s option's loader), the default loader, each simulated
// board's FLASH and each board's device.
std::vector<ReadFile> files_of_the_runs(const GangOptions& options,
                                        const std::vector<BoardPort>& boards) {
  std::vector<ReadFile> files{{"the loader file", "qorvinp.bin"}};
  for (std::string_view arg : options.varnix_args) {
    if (varnix::varnix_argument_is_option(arg)) {
      if (arg.size() < 3 || (arg[1] | 0x20) != 's') continue;
      arg.remove_prefix(2);
    }
    arg = arg.substr(0, arg.find(','));
    if (!arg.empty())
      files.push_back(
          {"the file " + std::string(arg) + " on the command line", pf::dos_resolve(arg, {})});
  }
  for (const BoardPort& board : boards) {
    if (board.sim_flash)
      files.push_back({"the FLASH of sim:" + *board.sim_flash, *board.sim_flash});
    else
      files.push_back({"the port " + board.device, board.device});
  }
  return files;
}

// A FIFO without a reader or a device that will not open is found now, not
// after the boards were written.
std::string opening_refusal(const pf::OutputName& name) {
  if (pf::output_way(name) != pf::OutputWay::InPlace) return {};
  pf::OutputWriter probe(name, name.path.string());
  std::string error;
  if (probe.open(error)) return {};
  return "cannot be opened (" + error + ")";
}

}  // namespace

std::string report_refusal(const GangOptions& options, const std::vector<BoardPort>& boards) {
  if (!options.report_file) return {};
  const pf::OutputName name{*options.report_file, true};
  const std::string named = "--report=+" + name.path.string();
  if (const std::string why = pf::output_refusal(name); !why.empty())
    return named + " " + why + "; no board was touched";
  if (const auto written = pf::output_identity(name)) {
    for (const ReadFile& file : files_of_the_runs(options, boards)) {
      if (written == pf::file_identity(file.path))
        return named + " is the same file as " + file.role + "; no board was touched";
    }
  }
  if (const std::string why = opening_refusal(name); !why.empty())
    return named + " " + why + "; no board was touched";
  return {};
}

bool take_environment(GangOptions& options, std::string& error) {
  const char* report = std::getenv("VARNIX_REPORT");
  if (report != nullptr && !options.report_file) {
    const std::string text = report;
    if (!text.starts_with('+') || text.size() == 1 || text == "+-") {
      error = "VARNIX_REPORT=" + text + ": a gang appends each board's record to a file: +FILE";
      return false;
    }
    options.report_file = std::filesystem::path(text.substr(1));
  }
  // Each run gets its record file and its port from the gang alone.
  for (const char* name : {"VARNIX_REPORT", "VARNIX_PORT"}) withhold_from_runs(name);
  return true;
}

}  // namespace gang
