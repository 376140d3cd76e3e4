#include "varnix/app/run.h"

#include "platform/platform.h"
#include "varnix/image/image.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"
#include "varnix/target/flash_program.h"
#include "varnix/target/target.h"
#include "varnix/timing/timing.h"

namespace varnix {

std::int16_t outcome = 1;
RunValues run_values;

namespace {

namespace pf = platform;

constexpr const char* read_mode_default_file = "flash.dmp";
constexpr std::string_view dump_suffix = ".dmp";
constexpr std::string_view hex_marker = "HEX";
constexpr int rule_width = 59;
constexpr std::string_view rule_char = "─";  // CP866 C4h

// Undoes the tick hook and the link on every way out once the hook is in,
// exceptions included (a signal ends the run with ProcessExit at any yield
// point). close() is the explicit step of the normal path; it runs once.
class ClosingSteps {
 public:
  ClosingSteps() { timer_hook_install(); }
  ClosingSteps(const ClosingSteps&) = delete;
  ClosingSteps& operator=(const ClosingSteps&) = delete;
  ~ClosingSteps() { close(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    link_close();
    timer_hook_remove();
  }

 private:
  bool closed_ = false;
};

void print_banner_block() {
  if (!settings.verbose) return;
  pf::console_print("\n");
  print_second_banner();
  std::string rule;
  for (int i = 0; i < rule_width; ++i) rule += rule_char;
  pf::console_print("%s\n", rule);
}

void require_input_file() {
  if (input_files.count() != 0) return;
  verbose_print("ОШИБКА! Не указан файл загрузки.\n");
  pf::process_exit(1);
}

// The write reaches FFFEh only inside a block that starts below it: a byte
// there after nothing but FFh is never sent.
void note_unwritten_last_byte() {
  const std::uint8_t* image = memory_image.bytes;
  if (image == nullptr || image[block_search_end] == 0xFF) return;
  std::uint32_t from = 0;
  while (const auto block = image_next_block(image, from)) {
    if (block->end > block_search_end) return;
    from = block->end;
  }
  note_input({NoteKind::UnwrittenByte, {}, {}, 1, image[block_search_end], 0});
}

bool load_input_files(const RunHost& host) {
  for (std::size_t i = 0; i < input_files.entries.size(); ++i) {
    const InputFile& file = input_files.entries[i];
    if (host.input_begins && !host.input_begins(i, memory_image.bytes)) return false;
    const bool is_hex = file.name.find(hex_marker) != std::string::npos;
    const std::int16_t result = is_hex ? image_load_hex(file.name.c_str())
                                       : image_load_binary(file.name.c_str(), file.address);
    if (result != 0) return false;
  }
  note_unwritten_last_byte();
  return !host.input_read || host.input_read(run_notes);
}

void print_reset_box() {
  if (!settings.verbose) return;
  pf::console_print("***********************************************************\n");
  pf::console_print("*       Please RESET controller and press ANYKEY...       *\n");
  pf::console_print("***********************************************************\n");
}

// A loader file that cannot be read would fail only after the operator has
// reset the board: the command line's own words for a missing loader file
// say so before anything is opened. A run without the bootstrap uploads none,
// and a run with nothing to load ends on that before it would upload one.
void require_loader_file() {
  if (settings.no_bootstrap || input_files.count() == 0) return;
  const pf::File loader(
      pf::file_open(settings.loader_file, pf::FileAccess::ReadOnly, pf::FileMode::Binary));
  if (loader.is_open()) return;
  verbose_print("Файл загрузчика %s не найден!\n", settings.loader_file);
  pf::file_report_failure();
  pf::process_exit(1);
}

void begin_phase(const RunHost& host, RunPhase phase) {
  if (host.phase_begins) host.phase_begins(phase);
}

RunPhase phase_of(RunStage stage) {
  switch (stage) {
    case RunStage::ResetPrompt:
      return RunPhase::ResetPrompt;
    case RunStage::Bootstrap:
      return RunPhase::Bootstrap;
    case RunStage::Operation:
      break;
  }
  return RunPhase::Operation;
}

// Tells the host when a stage begins and whether it failed.
class Stage {
 public:
  Stage(const RunHost& host, RunStage stage) : host_(host), stage_(stage) {
    begin_phase(host_, phase_of(stage_));
    if (host_.stage_begins) host_.stage_begins(stage_);
  }
  bool end(bool passed) const {
    if (!passed && host_.stage_failed) host_.stage_failed(stage_);
    return passed;
  }

 private:
  const RunHost& host_;
  RunStage stage_;
};

// The reset box, the key, and the ROM bootstrap stage.
bool bring_up_target(const RunHost& host) {
  const Stage prompt(host, RunStage::ResetPrompt);
  print_reset_box();
  if (!prompt.end(pf::key_read() != pf::key_escape)) return false;
  while (key_waiting()) pf::key_read();
  const Stage bootstrap(host, RunStage::Bootstrap);
  return bootstrap.end(bootstrap_find() != 0);
}

// Bytes that the write sends: every block it cuts from the image.
std::uint32_t bytes_to_write(const std::uint8_t* image) {
  std::uint32_t count = 0;
  for (auto block = image_next_block(image, 0); block; block = image_next_block(image, block->end))
    count += block->length();
  return count;
}

void operation_done(const RunHost& host, std::uint32_t bytes) {
  if (host.operation_done) host.operation_done(bytes);
}

bool operation_passes(const RunHost& host) {
  if (settings.read_mode) {
    if (memory_read_to_file(dump_file_name.c_str()) >= 0) {
      operation_done(host, settings.host.memory.read_length());
      return true;
    }
    verbose_print("Неудачное чтение!\n");
    return false;
  }
  WriteFailure failure = WriteFailure::none;
  if (settings.host.memory.compare) {
    if (flash_compare(&failure) >= 0) return true;
    verbose_print("Неудачная проверка!\n");
    return false;
  }
  if (host.write_begins) host.write_begins(memory_image.bytes);
  // The write releases the image.
  const std::uint32_t bytes = bytes_to_write(memory_image.bytes);
  if (flash_program(&failure) >= 0) {
    operation_done(host, bytes);
    return true;
  }
  // The FLASH holds the program when only its dump failed: say which.
  verbose_print(failure == WriteFailure::dump ? "Неудачная запись дампа!\n"
                                              : "Неудачная запись!\n");
  return false;
}

bool run_operation(const RunHost& host) {
  const Stage operation(host, RunStage::Operation);
  return operation.end(operation_passes(host));
}

// Everything between the tick hook and the closing: open the link, load the
// input files (for a write), bring up the target, select the page, and write
// or read. false on the first failure.
bool run_steps(const RunHost& host) {
  begin_phase(host, RunPhase::Link);
  const std::int16_t port =
      link_open(settings.port_index, run_values.irq, settings.baud, settings.no_bootstrap);
  if (port < 0) return false;
  settings.port_index = port;
  if (host.link_opened) host.link_opened(port);
  if (!settings.read_mode) {
    begin_phase(host, RunPhase::Load);
    if (!load_input_files(host)) return false;
  }
  if (!settings.no_bootstrap && !bring_up_target(host)) return false;
  if (settings.page_select) page_select_send(settings.page_number);
  return run_operation(host);
}

// NAME.dmp, unless the host named the read-back's or the dump's file.
std::string output_file_name(std::string_view first_input_name) {
  const MemoryChoices& memory = settings.host.memory;
  const std::optional<std::string>& chosen =
      settings.read_mode ? memory.read_file : memory.dump_file;
  return chosen ? *chosen : make_dump_file_name(first_input_name);
}

void beep_times(int count) {
  for (int i = 0; i < count; ++i) beep();
}

void end_signal() {
  if (run_values.quiet || !settings.verbose) return;
  if (outcome == 0) {
    beep();
    pf::delay_ms(success_pause_ms);
    beep();
    return;
  }
  for (int group = 0; group < failure_groups; ++group) {
    if (group != 0) pf::delay_ms(failure_pause_ms);
    beep_times(beeps_per_failure_group);
  }
}

// What the command line decided, as the host sees it.
RunPlan run_plan() {
  RunPlan plan;
  plan.port_index = settings.port_index;
  plan.read_mode = settings.read_mode != 0;
  plan.no_bootstrap = settings.no_bootstrap != 0;
  plan.one_wire = settings.one_wire != 0;
  plan.irq = run_values.irq;
  plan.dump_after_write = settings.dump_after_write != 0;
  for (const InputFile& input : input_files.entries) {
    // The read-back's own default name is no file the operator gave.
    if (plan.read_mode && input.name == read_mode_default_file) continue;
    plan.inputs.push_back(input.typed);
  }
  if (!run_values.missing_input.empty()) plan.missing_input = run_values.missing_input;
  if (!plan.no_bootstrap) plan.loader_file = settings.loader_file;
  // The standard output is no file of the host's to check.
  const bool read_to_file = plan.read_mode && !settings.host.memory.read_to_standard_output();
  if (read_to_file || (!plan.read_mode && plan.dump_after_write)) plan.output_file = dump_file_name;
  plan.read_whole = !dump_file_name.empty();
  plan.quiet = run_values.quiet != 0;
  plan.verbose = settings.verbose != 0;
  return plan;
}

}  // namespace

void beep() {
  pf::speaker_tone_on(beep_hz);
  pf::delay_ms(beep_ms);
  pf::speaker_tone_off();
}

std::string make_dump_file_name(std::string_view first_input_name) {
  // The directory part (and a drive letter) stays; the extension goes.
  const auto separator = first_input_name.find_last_of("\\/:");
  const std::size_t base = separator == std::string_view::npos ? 0 : separator + 1;
  // A leading "." belongs to the name, not to an extension.
  const auto dot = first_input_name.find('.', base + 1);
  return std::string(first_input_name.substr(0, dot)) + std::string(dump_suffix);
}

namespace {

// The command line read, up to the plan of the run; `banner` between the
// loader's check and the input file's.
void read_command_line(int argc, const char* const* argv, const RunHost& host,
                       const std::function<void()>& banner) {
  if (argc <= 1) {
    print_usage();
    pf::process_exit(1);
  }
  parse_command_line(argc, argv, run_values);
  if (host.command_line_read) host.command_line_read(run_notes);
  if (settings.read_mode && input_files.count() == 0) {
    input_files.entries.push_back({read_mode_default_file, 0});
  }
  require_loader_file();
  banner();
  require_input_file();
  dump_file_name = output_file_name(input_files.entries.front().name);
}

std::vector<const char*> argv_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

void run_sequence(int argc, const char* const* argv, const RunHost& host) {
  pf::console_use_bios_output();
  read_command_line(argc, argv, host, print_banner_block);
  if (host.before_link) host.before_link(run_plan());
  {
    ClosingSteps closing;
    if (run_steps(host)) outcome = 0;
    begin_phase(host, RunPhase::Closing);
    closing.close();
  }
  end_signal();
  pf::process_exit(outcome);
}

RunOutcome run_varnix(const RunRequest& request) {
  const std::vector<const char*> argv = argv_of(request.args);
  settings.host = request.choices;
  RunOutcome outcome_seen;
  RunHost host = request.host;
  host.operation_done = [&outcome_seen, told = request.host.operation_done](std::uint32_t bytes) {
    outcome_seen.bytes = bytes;
    if (told) told(bytes);
  };
  try {
    run_sequence(static_cast<int>(request.args.size()), argv.data(), host);
  } catch (const pf::ProcessExit& exit) {
    outcome_seen.exit_code = exit.code;
  }
  if (request.args.size() > 1) outcome_seen.plan = run_plan();
  outcome_seen.notes = run_notes;
  if (verify_result.ran) outcome_seen.verify = verify_result;
  return outcome_seen;
}

PlanReading read_run_plan(const std::vector<std::string>& args) {
  common_records_reset();
  run_records_reset();
  const std::vector<const char*> argv = argv_of(args);
  PlanReading reading;
  try {
    read_command_line(static_cast<int>(args.size()), argv.data(), {}, [] {});
    reading.plan = run_plan();
  } catch (const pf::ProcessExit& exit) {
    reading.exit_code = exit.code;
  }
  reading.notes = run_notes;
  return reading;
}

void run_records_reset() {
  outcome = 1;
  run_values = RunValues{};
  verify_result = VerifyResult{};
}

}  // namespace varnix
