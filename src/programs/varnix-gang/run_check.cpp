#include "programs/varnix-gang/run_check.h"

#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "programs/common/host_options.h"
#include "varnix/app/run.h"

namespace gang {

namespace {

namespace pf = varnix::platform;

// What the console said, for a reading that ended the run: its last line,
// the reason ("Файл X не найден!"), unless it was the usage text.
std::string console_words(pf::Machine& machine) {
  constexpr std::size_t usage_lines = 4;
  const std::vector<std::string> lines = machine.console().printed_lines();
  if (lines.size() >= usage_lines) return "it shows its usage text";
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::size_t first = line->find_first_not_of(' ');
    if (first == std::string::npos) continue;
    // Built piece by piece: GCC 12 takes "literal" + temporary for an
    // overlapping copy in an optimised build (-Wrestrict).
    std::string quoted = "\"";
    quoted.append(*line, first);
    quoted += '"';
    return quoted;
  }
  return {};
}

// VARNIX's own command line, read on a machine of its own that shows
// nothing and touches no port.
varnix::PlanReading read_plan(const std::vector<std::string>& args, std::string& said) {
  pf::MachineConfig config;
  config.clock = pf::ClockKind::Virtual;
  pf::Machine machine(config);
  const pf::MachineBinding binding(machine);
  varnix::PlanReading reading = varnix::read_run_plan(args);
  said = console_words(machine);
  return reading;
}

std::string plan_refusal(const varnix::PlanReading& reading, const varnix::HostOptions& host,
                         const std::string& said) {
  if (reading.exit_code != 0 || !reading.plan) {
    return "VARNIX's command line would end every board's run before anything is done" +
           (said.empty() ? std::string() : " (" + said + ")");
  }
  const varnix::RunPlan& plan = *reading.plan;
  if (plan.read_mode)
    return "VARNIX's command line asks for a read-back (-t): a gang writes boards; read one back "
           "with varnix -t";
  if (plan.dump_after_write)
    return "VARNIX's command line asks for a dump after the write (-d), which would be one file "
           "for every board; run varnix for one board";
  return varnix::memory_options_conflict(host.choices.memory, plan.read_mode,
                                         plan.dump_after_write);
}

}  // namespace

bool check_board_run(const std::vector<std::string>& board_args, GangOptions& options,
                     std::string& error) {
  std::vector<const char*> argv;
  for (const std::string& arg : board_args) argv.push_back(arg.c_str());
  varnix::HostOptions host;
  if (!varnix::parse_host_options(static_cast<int>(argv.size()), argv.data(),
                                  varnix::process_environment, host, error))
    return false;
  std::string said;
  const varnix::PlanReading reading = read_plan(host.varnix_args, said);
  error = plan_refusal(reading, host, said);
  if (!error.empty()) return false;
  options.no_bootstrap = reading.plan->no_bootstrap;
  options.bells = reading.plan->verbose && !reading.plan->quiet;
  return true;
}

}  // namespace gang
