/*
 * Gathers the files and devices a run touches, checks the record and progress outputs against
 * them, and writes the host's own outputs. The conflict checks build their list with run_files and
 * pass the one entry in question to output_conflict. HostOutputs keeps one writer for each output,
 * made at first use, so that open_in_place before the run and the write at its end work on the
 * same one. VARNIX's own output file has a separate writer, which is only held open here and never
 * written through.
 */
#include "programs/varnix/host_outputs.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/host/dos_files.h"
#include "programs/common/varnix_arguments.h"
#include "programs/varnix/host_ports.h"

namespace varnix {

namespace pf = platform;

namespace {

constexpr std::size_t write_chunk = 32768;
// conflict_of finds an entry by comparing this text, so the list and the lookup have to share the
// constant.
constexpr const char* progress_role = "--progress";
constexpr const char* report_role = "--report";

NamedOutput report_entry(const HostOptions& options) {
  return {report_role, report_output(options)};
}

std::string record_label(const pf::OutputName& name) {
  return "the run record " +
         (name.standard_output ? std::string("on standard output") : name.path.string());
}

// Before VARNIX's command line was read (a bad host option), the files it
// names: each argument that is no option, and the -s option's file, up to a
// comma, and the default loader file. A record is never written over one.
std::vector<NamedFile> files_named(const HostOptions& options) {
  // The loader file is listed even when no argument names it.
  std::vector<NamedFile> files{{"the loader file", "qorvinp.bin"}};
  for (std::size_t i = 1; i < options.varnix_args.size(); ++i) {
    std::string_view name = options.varnix_args[i];
    const bool option = varnix_argument_is_option(name);
    // The size test keeps name[1] within the text, and the 0x20 bit folds case, so -S counts as
    // -s.
    if (option && (name.size() < 2 || (name[1] | 0x20) != 's')) continue;
    if (option) name.remove_prefix(2);
    // Without a comma, find gives npos and the whole name stays. "-sboot.bin,2" becomes
    // "boot.bin", while a bare "-s" becomes empty and is passed over below.
    name = name.substr(0, name.find(','));
    if (!name.empty())
      files.push_back(
          {"the file " + std::string(name) + " on the command line", pf::dos_resolve(name, {})});
  }
  return files;
}

// The serial device that the run's port leads to (every mapped one while -pa
// has not chosen yet); a simulated board has none.
std::vector<NamedFile> run_devices(const HostOptions& options, int port_index) {
  std::vector<NamedFile> devices;
  const auto add = [&devices](int index, const PortSpec& spec) {
    if (spec.mapping == PortMapping::Sim || spec.mapping == PortMapping::None) return;
    if (spec.device.empty()) return;
    devices.push_back({"the serial device of COM" + std::to_string(index + 1), spec.device});
  };
  // --port wins over the --comN option of the same port. With -pa the index is -1, which
  // run_port_index turns into 0, so the device is listed as that of COM1.
  if (options.run_port) {
    add(run_port_index(port_index), *options.run_port);
  } else if (port_index >= 0 && port_index < host_port_count) {
    add(port_index, options.ports[static_cast<std::size_t>(port_index)]);
  } else {
    for (int i = 0; i < host_port_count; ++i) add(i, options.ports[static_cast<std::size_t>(i)]);
  }
  return devices;
}

}  // namespace

pf::OutputName progress_output_name(const ProgressTarget& target) {
  pf::OutputName name{target.file};
  // Without a descriptor of its own, the target keeps what OutputName starts with.
  if (target.descriptor) name.descriptor = *target.descriptor;
  return name;
}

RunFiles run_files(const HostOptions& options, const std::optional<RunPlan>& plan) {
  const auto host_path = [](const std::string& name) { return pf::dos_resolve(name, {}); };
  RunFiles files;
  // In read mode the plan's inputs are left out of the list; the loader file below is listed in
  // either mode.
  if (plan && !plan->read_mode) {
    for (const std::string& input : plan->inputs)
      files.inputs.push_back({"the input file " + input, host_path(input)});
  }
  if (plan && plan->loader_file)
    files.inputs.push_back({"the loader file", host_path(*plan->loader_file)});
  if (plan && plan->read_whole && plan->output_file) {
    files.outputs.push_back({plan->read_mode ? "the read-back file" : "the dump file",
                             {host_path(*plan->output_file)}});
  }
  if (plan && plan->read_mode && options.choices.memory.read_to_standard_output()) {
    pf::OutputName standard;
    standard.standard_output = true;
    files.outputs.push_back({"the read-back", standard});
  }
  // The host's own options are taken as host paths, without the DOS name resolution that the names
  // from VARNIX's command line go through.
  if (options.trace_file) files.outputs.push_back({"--trace", {*options.trace_file}});
  if (options.speaker_log) files.outputs.push_back({"--speaker-log", {*options.speaker_log}});
  if (options.sim_flash) files.outputs.push_back({"--sim-flash", {*options.sim_flash}});
  if (options.report_file) files.outputs.push_back(report_entry(options));
  if (options.progress)
    files.outputs.push_back({progress_role, progress_output_name(*options.progress)});
  if (plan) files.devices = run_devices(options, plan->port_index);
  return files;
}

pf::OutputName report_output(const HostOptions& options) {
  // Without --report the path is empty, so callers test report_file first. For "-" the path stays
  // as it is and standard_output is set beside it.
  pf::OutputName name{options.report_file.value_or(std::filesystem::path()), options.report_append};
  name.standard_output = name.path == "-";
  return name;
}

namespace {

// The one output of `role` against every file the run reads and writes.
std::string conflict_of(const HostOptions& options, const std::optional<RunPlan>& plan,
                        std::string_view role) {
  RunFiles files = run_files(options, plan);
  // Without a plan run_files lists no inputs, so this assignment drops nothing.
  if (!plan) files.inputs = files_named(options);
  for (std::size_t at = 0; at < files.outputs.size(); ++at) {
    if (files.outputs[at].role == role) return output_conflict(files, at);
  }
  return {};
}

}  // namespace

std::string record_conflict(const HostOptions& options, const std::optional<RunPlan>& plan) {
  return options.report_file ? conflict_of(options, plan, report_role) : std::string();
}

std::string progress_conflict(const HostOptions& options, const std::optional<RunPlan>& plan) {
  return options.progress ? conflict_of(options, plan, progress_role) : std::string();
}

// Where one of the host's outputs goes; empty when it was not asked for.
std::optional<pf::OutputName> HostOutputs::name(const HostOptions& options, Which which) {
  switch (which) {
    case speaker_log:
      if (options.speaker_log) return pf::OutputName{*options.speaker_log};
      break;
    case sim_flash:
      if (options.sim_flash) return pf::OutputName{*options.sim_flash};
      break;
    case record:
      if (options.report_file) return report_output(options);
      break;
    // The number of outputs, which sizes writers_, and no output itself.
    case count:
      break;
  }
  return std::nullopt;
}

pf::OutputWriter* HostOutputs::writer(const HostOptions& options, Which which) {
  // A reference to the slot, so that the assignment below keeps the writer for later calls.
  std::unique_ptr<pf::OutputWriter>& held = writers_[which];
  if (held) return held.get();
  const std::optional<pf::OutputName> output = name(options, which);
  if (!output) return nullptr;
  held = std::make_unique<pf::OutputWriter>(
      *output, which == record ? record_label(*output) : output->path.string());
  return held.get();
}

bool HostOutputs::open_in_place(const HostOptions& options, std::string& error) {
  for (const Which which : {speaker_log, sim_flash, record}) {
    pf::OutputWriter* out = writer(options, which);
    // writer() returns null for an output that was not asked for, and the test stops there, so
    // name() has a value when it is dereferenced. Outputs written any other way are left for
    // write() to open.
    if (out && pf::output_way(*name(options, which)) == pf::OutputWay::InPlace && !out->open(error))
      return false;
  }
  return true;
}

bool HostOutputs::hold_run_output(const RunPlan& plan, std::string& error) {
  // Nothing to hold counts as success.
  if (!plan.read_whole || !plan.output_file) return true;
  const pf::OutputName name{pf::dos_resolve(*plan.output_file, {})};
  if (pf::output_way(name) != pf::OutputWay::InPlace) return true;
  const std::string role = plan.read_mode ? "the read-back file " : "the dump file ";
  // Kept in a member, so the file stays open after this call, until this object goes or another
  // call replaces the writer.
  held_ = std::make_unique<pf::OutputWriter>(name, role + name.path.string());
  return held_->open(error);
}

bool HostOutputs::write(const HostOptions& options, Which which, std::string_view bytes,
                        std::string& error) {
  pf::OutputWriter* out = writer(options, which);
  // Reached also for a writer that open_in_place has opened already, so open has to bear a second
  // call. An output that was not asked for gives false and leaves `error` as it was.
  if (!out || !out->open(error)) return false;
  // 70000 bytes go out as 32768, 32768 and 4464. Empty text skips the loop but is still committed.
  for (std::size_t at = 0; at < bytes.size(); at += write_chunk) {
    // A failure is the commit's to say.
    if (!out->write(bytes.data() + at, std::min(write_chunk, bytes.size() - at))) break;
  }
  return out->commit(error);
}

bool HostOutputs::write_speaker_log(const HostOptions& options, std::string_view text,
                                    std::string& error) {
  return write(options, speaker_log, text, error);
}

bool HostOutputs::write_sim_flash(const HostOptions& options, std::string_view bytes,
                                  std::string& error) {
  return write(options, sim_flash, bytes, error);
}

bool HostOutputs::write_record(const HostOptions& options, std::string_view line,
                               std::string& error) {
  // The joined string is a temporary that lives until write returns, so the view of it holds
  // throughout the call.
  return write(options, record, std::string(line) + "\n", error);
}

}  // namespace varnix
