/*
 * Takes the host options out of a command line, fills a HostOptions from them and leaves the
 * remaining arguments for VARNIX. A table of rows, built once by make_rows, drives both the
 * parsing and the help text: a row has a name and a handler that stores one value or refuses it.
 * Reader runs the arguments through the table, then environment variables fill gaps. After that
 * the unnamed ports are settled, and last come the checks that need several options at once, so
 * that --boot, say, may stand before --reset. --lock is different: it looks at the argument before
 * it.
 */
#include "programs/common/host_options.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/console/charset.h"
#include "platform/host/port_list.h"
#include "platform/host/sha256.h"
#include "programs/common/sim_options.h"

namespace varnix {

namespace {

namespace fs = std::filesystem;

using Row = OptionRow<HostOptions>;
using Rows = OptionRows<HostOptions>;

constexpr std::string_view option_prefix = "--";
constexpr std::string_view sim_spec = "sim";
constexpr long longest_reset_ms = 10000;
const std::string one_file_for_all = "would be one file for every board; run varnix for one board";

// The match is exact: 'sim' leads to the simulated board, and other text, 'SIM' included, is kept
// as a device path without a look at whether it exists. The result is Sim or Device and not
// Legacy, which lets later code read Legacy as "not named".
PortSpec port_for(std::string_view value) {
  if (value == sim_spec) return {PortMapping::Sim, {}};
  return {PortMapping::Device, std::string(value)};
}

// ---- the kinds of row
Row switch_row(std::string name, bool HostOptions::*field, std::vector<std::string> help) {
  // The member pointer is captured by value, so the handler stays usable in the static table after
  // this function has returned. The empty value name goes with a row that takes no value.
  return {std::move(name), "",
          [field](HostOptions& options, const OptionValue&, std::string&) {
            options.*field = true;
            return true;
          },
          std::move(help)};
}

// A switch of the choices that the run follows.
Row choice_row(std::string name, bool RunChoices::*field, std::vector<std::string> help) {
  return {std::move(name), "",
          [field](HostOptions& options, const OptionValue&, std::string&) {
            options.choices.*field = true;
            return true;
          },
          std::move(help)};
}

// An action replaces an earlier one: after --help --version the action left is Version. These rows
// start as GangUse::Keep; for_gang can override that, as the --list-ports row does.
Row action_row(std::string name, HostAction action, std::vector<std::string> help) {
  Row row{std::move(name), "",
          [action](HostOptions& options, const OptionValue&, std::string&) {
            options.action = action;
            return true;
          },
          std::move(help)};
  row.gang = GangUse::Keep;
  return row;
}

// Like the other handlers that take a value, this one dereferences given.text without a test, so
// it must be called with a value present. The path is stored as typed; nothing is opened or
// checked here.
Row path_row(std::string name, std::optional<fs::path> HostOptions::*field,
             std::vector<std::string> help) {
  return {std::move(name), "FILE",
          [field](HostOptions& options, const OptionValue& given, std::string&) {
            options.*field = fs::path(std::string(*given.text));
            return true;
          },
          std::move(help)};
}

// The help is left empty: --station gets its own text afterwards, and --unit, --product and
// --work-order are described by the label and help of a neighbouring row.
Row text_row(std::string name, std::string value, std::optional<std::string> HostOptions::*field) {
  return {std::move(name),
          std::move(value),
          [field](HostOptions& options, const OptionValue& given, std::string&) {
            options.*field = std::string(*given.text);
            return true;
          },
          {}};
}

// Works on a copy and sets both fields, so an outer for_gang replaces what action_row chose, and
// leaving out `refusal` clears an earlier text.
Row for_gang(Row row, GangUse use, std::string refusal = {}) {
  row.gang = use;
  row.refusal = std::move(refusal);
  return row;
}

// ---- the values
bool take_com(int index, HostOptions& options, const OptionValue& given) {
  // Index 0 is COM1. An entry stored here also counts as naming a port, which later turns the
  // unnamed ports to None.
  options.ports[static_cast<std::size_t>(index)] = port_for(*given.text);
  return true;
}

bool take_run_port(HostOptions& options, const OptionValue& given, std::string&) {
  // Kept apart from the COM entries, because which COM port the run uses depends on VARNIX's own
  // arguments (-pN, -pa), which this parser passes on without interpreting them.
  options.run_port = port_for(*given.text);
  return true;
}

// Stores the choice and no more. Whether virtual time is possible depends on the ports, which may
// come later on the command line, so check_combination decides that.
bool take_clock(HostOptions& options, const OptionValue& given, std::string& error) {
  if (*given.text == "real") {
    options.clock = platform::ClockKind::Real;
  } else if (*given.text == "virtual") {
    options.clock = platform::ClockKind::Virtual;
  } else {
    return refuse_option(given.name,
                         "expected real or virtual, not '" + std::string(*given.text) + "'", error);
  }
  return true;
}

bool take_charset(HostOptions& options, const OptionValue& given, std::string& error) {
  if (!platform::charset_known(std::string(*given.text)))
    return refuse_option(given.name, "unknown character set '" + std::string(*given.text) + "'",
                         error);
  options.charset = std::string(*given.text);
  return true;
}

// '+runs.json' appends to runs.json, and a lone '+' is refused because no file name is left. The
// append flag is set anew from each value, so a later --report without '+' undoes the appending of
// an earlier one.
bool take_report(HostOptions& options, const OptionValue& given, std::string& error) {
  std::string_view file = *given.text;
  options.report_append = file.starts_with('+');
  if (options.report_append) file.remove_prefix(1);
  if (file.empty()) return refuse_option(given.name, "needs a file after '+'", error);
  options.report_file = fs::path(std::string(file));
  return true;
}

// Parsed into a local first, so a refused value leaves a target given earlier as it was.
bool take_progress(HostOptions& options, const OptionValue& given, std::string& error) {
  ProgressTarget target;
  if (!parse_progress_target(*given.text, target, error)) return false;
  options.progress = target;
  return true;
}

// Shared by --reset and --boot. refuse_option fills `error`; its result is not needed, because the
// empty optional returned already tells the caller to stop.
std::optional<platform::ModemWiring> wiring(const OptionValue& given, std::string& error) {
  const auto wired = platform::parse_modem_wiring(*given.text);
  if (!wired) {
    refuse_option(given.name,
                  "expected dtr, rts, !dtr or !rts, not '" + std::string(*given.text) + "'", error);
  }
  return wired;
}

bool take_reset(HostOptions& options, const OptionValue& given, std::string& error) {
  // These two words are tested before the wiring parser, which would refuse them. They leave
  // reset.line alone; check_reset looks at it in Line mode only.
  if (*given.text == "key" || *given.text == "none") {
    options.reset.mode = *given.text == "key" ? ResetMode::Key : ResetMode::None;
    return true;
  }
  const auto wired = wiring(given, error);
  if (!wired) return false;
  options.reset.mode = ResetMode::Line;
  options.reset.line = *wired;
  return true;
}

// A length in whole milliseconds from `lowest` to `highest`, as nanoseconds;
// none, with the option refused in `error`, for anything else.
std::optional<platform::Nanos> length_ms(const OptionValue& given, long lowest, long highest,
                                         std::string& error) {
  const auto ms = milliseconds(*given.text, lowest, highest);
  // 100 becomes 100,000,000 ns. The highest limit passed in here, 10000 ms, is 10,000,000,000 ns,
  // which does not fit in 32 bits but does in Nanos.
  if (ms) return *ms * platform::nanos_per_ms;
  refuse_option(given.name,
                "expected milliseconds from " + std::to_string(lowest) + " to " +
                    std::to_string(highest) + ", not '" + std::string(*given.text) + "'",
                error);
  return std::nullopt;
}

bool take_reset_ms(HostOptions& options, const OptionValue& given, std::string& error) {
  const auto pulse = length_ms(given, 1, longest_reset_ms, error);
  if (!pulse) return false;
  options.reset.pulse = *pulse;
  // Remembered apart from the length, so that check_reset can refuse --reset-ms without a reset
  // line even when the value given equals the default.
  options.reset.pulse_given = true;
  return true;
}

bool take_after(HostOptions& options, const OptionValue& given, std::string& error) {
  if (*given.text != "reset" && *given.text != "none") {
    return refuse_option(given.name,
                         "expected reset or none, not '" + std::string(*given.text) + "'", error);
  }
  // --after=none stores false, so it takes back an earlier --after=reset and needs no reset line
  // itself.
  options.reset.after = *given.text == "reset";
  return true;
}

// That the boot pin uses the other modem line than the reset is left to check_reset, as --reset
// may still follow.
bool take_boot(HostOptions& options, const OptionValue& given, std::string& error) {
  const auto wired = wiring(given, error);
  if (!wired) return false;
  options.reset.boot = *wired;
  return true;
}

bool take_start_line(HostOptions& options, const OptionValue& given, std::string& error) {
  const auto line = platform::parse_start_line(*given.text);
  if (!line) {
    return refuse_option(given.name,
                         "expected cts, dsr, dcd or ri, each also with '!' before it, not '" +
                             std::string(*given.text) + "'",
                         error);
  }
  // The polarity stays inside the StartLine: 'cts' means seated while CTS is asserted, '!cts'
  // while it is released. Having a line stored is also what makes --debounce-ms acceptable in
  // check_combination.
  options.start.line = *line;
  return true;
}

bool take_debounce_ms(HostOptions& options, const OptionValue& given, std::string& error) {
  // Zero is allowed, unlike for the reset pulse, which starts at 1 ms: a SwitchDebounce with a
  // steady time of 0 accepts a change at the first sample that shows it, since `now - since_ < 0`
  // is false there.
  const auto steady = length_ms(given, 0, platform::longest_debounce_ms, error);
  if (!steady) return false;
  options.start.debounce = *steady;
  options.start.debounce_given = true;
  return true;
}

// Locks the file named by the argument before it.
bool take_lock(HostOptions& options, const OptionValue& given, std::string& error) {
  FileLock wanted;
  const auto digits = platform::sha256_text(*given.text);
  if (!digits) {
    return refuse_option(
        given.name,
        "expected a SHA-256 of 64 hexadecimal digits, not '" + std::string(*given.text) + "'",
        error);
  }
  wanted.sha256 = *digits;
  // varnix_args holds the arguments passed on so far, with the program's name first; the size test
  // keeps that name from being locked when --lock comes before any file. Host options are not in
  // the list, so in 'PROD.HEX --verify --lock=...' the lock goes to PROD.HEX.
  const std::string_view previous =
      options.varnix_args.size() > 1 ? std::string_view(options.varnix_args.back()) : "";
  if (!lock_target(previous, wanted, error)) return false;
  // Added to the list, not put in place of an earlier lock, so that several files can be locked in
  // one run; lock_run_files matches them by name later.
  options.locks.push_back(wanted);
  return true;
}

// ---- the table
Rows port_rows() {
  Rows rows;
  for (int i = 0; i < host_port_count; ++i) {
    // The lambda copies `i`, as the loop variable is gone by the time the row is used. i = 1 makes
    // --com2, which stores into ports[1].
    rows.push_back(for_gang({"--com" + std::to_string(i + 1),
                             "SPEC",
                             [i](HostOptions& options, const OptionValue& given, std::string&) {
                               return take_com(i, options, given);
                             },
                             {}},
                            GangUse::Refuse,
                            "the gang gives each board its port: name them with --port"));
  }
  // The host's own device names, as a user there knows them.
  rows.front().label = "--com1=SPEC .. --com4=SPEC";
  // Set on the first row on behalf of the whole group; the other --comN rows have an empty help.
  rows.front().help = {"where COM1..COM4 lead: a host serial device",
                       "(e.g. " + platform::example_port_path() + ") or 'sim' for the simulated",
                       "board. Without any of them COM1..COM4 are",
                       platform::legacy_port_range() + " where a port is behind them (as",
                       "--list-ports shows), opened only when used;",
                       "once one is given, the ports not named are",
                       "absent."};
  // Kept for a gang, unlike --comN, whose refusal text points the user to this option.
  rows.push_back(for_gang({"--port",
                           "SPEC",
                           take_run_port,
                           {"where the port that the run uses leads (COM2,",
                            "the one -pN names, COM1 with -pa): a device or",
                            "'sim'; a --comN for the same port must agree"}},
                          GangUse::Keep));
  return rows;
}

Rows sim_rows() {
  Row flash = for_gang(path_row("--sim-flash", &HostOptions::sim_flash, sim_flash_help()),
                       GangUse::PerBoard, one_file_for_all);
  // The lambda's return type is written out because a deduced one would drop the reference, and
  // the handlers must write into options.sim itself.
  const std::function<board::BoardConfig&(HostOptions&)> board =
      [](HostOptions& options) -> board::BoardConfig& { return options.sim; };
  Rows rows = rows_within(sim_board_rows(), "sim-", board);
  // The names must already carry the "sim-" prefix for this comparison to match, so the loop has
  // to run after rows_within.
  for (Row& row : rows) {
    if (row.name == "--sim-lid")
      row = for_gang(row, GangUse::PerBoard, "each sim:FILE board has FILE.lid as its lid");
  }
  const Rows reset_line =
      rows_within(OptionRows<board::BoardConfig>{sim_reset_line_row()}, "sim-", board);
  // After both inserts the order is --sim-flash, the first board row, the reset line row, then the
  // remaining board rows. begin() + 1 needs sim_board_rows to have given at least one row.
  rows.insert(rows.begin() + 1, reset_line.front());
  rows.insert(rows.begin(), flash);
  return rows;
}

// --trace and --speaker-log are refused for a gang because each names one file, while --verify and
// the start switch options are kept. Rows not wrapped in for_gang have the gang use that a Row
// starts with. The handlers judge their own value alone; a dependency such as that of --after on
// --reset=LINE waits for check_combination.
Rows run_rows() {
  return {
      {"--clock",
       "real|virtual",
       take_clock,
       {"virtual: only with the simulated board; the run",
        "takes no real time and the times it prints are", "what the run would take"}},
      for_gang(path_row("--trace", &HostOptions::trace_file,
                        {"record every byte on the wire each way, with its",
                         "time, and every line setting and DTR/RTS change"}),
               GangUse::Refuse, one_file_for_all),
      for_gang(path_row("--speaker-log", &HostOptions::speaker_log,
                        {"record the speaker: one line per change,",
                         "'<microseconds> on <hz>' or '<microseconds> off'"}),
               GangUse::Refuse, one_file_for_all),
      for_gang(choice_row("--verify", &RunChoices::verify,
                          {"after a write, read back every stretch written",
                           "and compare it with the image; a difference", "fails the run"}),
               GangUse::Keep),
      choice_row("--hex-lenient", &RunChoices::hex_lenient,
                 {"load Intel HEX records whose checksum is wrong,", "as older files may need"}),
      {"--reset",
       "HOW",
       take_reset,
       {"how the board gets into its ROM loader at the",
        "reset box: key (default: the operator resets it",
        "and presses a key), none (a fixture does it; no",
        "key wait), or dtr, rts, !dtr, !rts: VARNIX pulses",
        "the modem line wired to the reset pin (plain: the",
        "line asserted, the adapter's pin low, holds the",
        "chip in reset; !: the other polarity) and goes", "on as if a key had been pressed"}},
      {"--reset-ms", "N", take_reset_ms, {"the length of that pulse (default 100 ms)"}},
      {"--after",
       "reset|none",
       take_after,
       {"reset: once the operation has succeeded, pulse the",
        "reset line again to start the program (default", "none); needs --reset=LINE"}},
      {"--boot",
       "LINE",
       take_boot,
       {"a boot-mode pin on the other modem line: held",
        "from before the reset pulse until 50 ms after it,", "released before --after=reset"}},
      // The gang watches each socket's lines itself, between the runs.
      for_gang({"--start-line",
                "LINE",
                take_start_line,
                {"a fixture's lid switch or start button on the",
                 "adapter's CTS, DSR, DCD or RI (plain: the line",
                 "asserted means a board is seated; !: released",
                 "does): before the reset box wait until a board",
                 "is seated, and after the run, with its record",
                 "written, until it is taken out (ESC, or the end",
                 "of the input, ends either wait; the first as at",
                 "the reset box). With --reset=LINE the seated", "board is reset with no key"}},
               GangUse::Keep),
      for_gang({"--debounce-ms",
                "N",
                take_debounce_ms,
                {"how long the switch must hold still before it", "counts (default 50 ms)"}},
               GangUse::Keep),
  };
}

// Rows that need a label, a gang use or a flag set by hand are built as locals first and then
// placed in the returned list among the simpler ones. A label that names several options describes
// them together, and the further rows it covers have no help of their own.
Rows record_rows() {
  Row report{"--report",
             "FILE",
             take_report,
             {"when the run ends, whichever way, write one JSON",
              "object about it to FILE, or (+FILE) append it as",
              "one line, whole, to FILE that other runs share",
              "(-: to standard output, after the run's own)"}};
  report.label = "--report=FILE, --report=+FILE";
  report.gang = GangUse::Keep;
  Row station = text_row("--station", "NAME", &HostOptions::station);
  station.label = "--station=NAME, --unit=ID";
  station.help = {"free text for the run record: the station of",
                  "the line and the unit (board) programmed"};
  Row progress{"--progress",
               "FILE",
               take_progress,
               {"one JSON line per step of the run as it begins",
                "and per mark of its progress bar (phase, done,",
                "total, time), and a last one with the exit code"}};
  progress.label = "--progress=FILE, --progress=fd:N";
  Row lock{"--lock",
           "SHA256",
           take_lock,
           {"right after an input file (or -sFILE): the file",
            "must have this SHA-256, or the run ends before", "the reset box (exit 2)"}};
  lock.repeatable = true;  // one for each file
  // One run has no prompt of its own for a name: the gang asks once for every run.
  Row operator_name{"--operator",
                    "NAME",
                    [](HostOptions& options, const OptionValue& given, std::string& error) {
                      // The word is refused and not stored, since the run record would otherwise
                      // carry 'ask' as the operator's name.
                      if (*given.text == "ask")
                        return refuse_option(given.name,
                                             "only varnix-gang asks for the operator's name; "
                                             "give --operator=NAME",
                                             error);
                      options.operator_name = std::string(*given.text);
                      return true;
                    },
                    {}};
  operator_name.gang = GangUse::Keep;
  operator_name.label = "--operator=NAME, --product=TEXT, --work-order=TEXT";
  operator_name.help = {"free text for the run record: who ran the",
                        "station, the product and the work order"};
  // Read before every other option, by the program's own start.
  const auto read_first = [](HostOptions&, const OptionValue& given, std::string& error) {
    // Refuses whatever value it gets. The rows using it are in the table so that the help lists
    // --profile and --unlock and so that one that still reaches this parser gets this reason and
    // not "unknown host option".
    return refuse_option(given.name, "is read before the other options", error);
  };
  Row profile{"--profile",
              "FILE",
              read_first,
              {"a station profile (man varnix-profile): its files",
               "with their SHA-256, its options and its record's",
               "texts; the command line may not change what is",
               "programmed (files, addresses, loader, check, reset)"}};
  profile.gang = GangUse::Keep;
  Row unlock{"--unlock", "", read_first, {"with --profile: lets the command line change it"}};
  unlock.gang = GangUse::Keep;
  return {
      {"--charset",
       "NAME",
       take_charset,
       {"the character set of the output (UTF-8, KOI8-R,",
        "CP1251, CP866, ...); by default the locale's,", "UTF-8 in the C and POSIX locales"}},
      report,
      station,
      // A gang's --unit=LABEL=ID names each socket's board and gives it on.
      for_gang(text_row("--unit", "ID", &HostOptions::unit), GangUse::Keep),
      operator_name,
      for_gang(text_row("--product", "TEXT", &HostOptions::product), GangUse::Keep),
      for_gang(text_row("--work-order", "TEXT", &HostOptions::work_order), GangUse::Keep),
      lock,
      profile,
      unlock,
      switch_row("--strict", &HostOptions::strict,
                 {"a script's safeguard: an option that VARNIX's",
                  "command line calls invalid or a value it does",
                  "not take ends the run before the banner (exit",
                  "2); input data that the write cannot program",
                  "(at FFFFh, at FFFEh after only FFh, run past",
                  "FFFFh) or a HEX record of unknown type fails it",
                  "before the reset box (exit 1). Without it each",
                  "is said on stderr and the run goes on; so is a", "host option given twice"}),
      for_gang(progress, GangUse::PerBoard, one_file_for_all),
      for_gang(action_row("--list-ports", HostAction::ListPorts,
                          {"list the host's serial ports and exit"}),
               GangUse::Refuse, "lists the ports instead of programming; run varnix --list-ports"),
      action_row("--help", HostAction::Help, {"this text"}),
      action_row("--version", HostAction::Version,
                 {"the version, and the commit it was built from"}),
  };
}

// Joins the groups in the order ports, simulator, run, memory, serial, record. The memory and
// serial rows come from tables written for their own structs; rows_within, given an accessor to
// the matching part of HostOptions, fits them to this table.
Rows make_rows() {
  Rows rows = port_rows();
  for (Rows part : {sim_rows(), run_rows()}) rows.insert(rows.end(), part.begin(), part.end());
  const std::function<MemoryChoices&(HostOptions&)> memory =
      [](HostOptions& options) -> MemoryChoices& { return options.choices.memory; };
  const Rows memory_rows = rows_within(memory_option_rows(), "", memory);
  rows.insert(rows.end(), memory_rows.begin(), memory_rows.end());
  const std::function<SerialOptions&(HostOptions&)> serial =
      [](HostOptions& options) -> SerialOptions& { return options.serial; };
  const Rows serial_rows = rows_within(serial_option_rows(), "", serial);
  rows.insert(rows.end(), serial_rows.begin(), serial_rows.end());
  const Rows last = record_rows();
  rows.insert(rows.end(), last.begin(), last.end());
  return rows;
}

// Reading one command line: what was given, and the first reason to refuse it.
struct Reader {
  // Both references lead to the caller's objects. A refusal writes straight into the caller's
  // `error`, so a later one overwrites an earlier one unless that was copied first.
  HostOptions& options;
  std::string& error;
  // Row names taken from the command line so far, to notice repeats. Variables go through
  // take_variable, which adds nothing here, so they cause no repeat note.
  std::set<std::string> given;
  bool refused_for_notes = false;  // --strict, for what the notes say

  // 1: taken as a host option, 0: an argument for VARNIX, -1: refused.
  int take(std::string_view argument) {
    // A single leading '-', as in -sFILE, or none, as in PROD.HEX, means that the argument is
    // passed on.
    if (!argument.starts_with(option_prefix)) return 0;
    const OptionValue value = split_option(argument);
    const Row* row = find_option(host_option_rows(), value.name);
    // VARNIX's own options begin with one "-": a typo of a host option must
    // not reach it, where it would be dropped with a warning and the run
    // would go on without it.
    if (row == nullptr) {
      error = "unknown host option " + std::string(argument) + "; 'varnix --help' lists them";
      return -1;
    }
    // The value is applied before the repeat test, so a refused option returns without adding a
    // note.
    if (!take_option(*row, options, value, error)) return -1;
    // `second` is false when the name was in the set already. '--reset-ms=50 --reset-ms=80' leaves
    // a pulse of 80 ms and one note; a second --lock gives no note, as its row is repeatable.
    if (!given.insert(row->name).second && !row->repeatable) {
      options.notes.push_back(row->name + " is given more than once; the last one, " +
                              std::string(argument) + ", counts");
    }
    return 1;
  }

  bool take_variable(const char* name, std::string_view option, std::string_view value) {
    // The row is dereferenced without a test, so `option` must be a name in the table. The
    // variable's name is passed as the option's name, so a refused '+' is reported against
    // VARNIX_REPORT and not --report.
    return take_option(*find_option(host_option_rows(), option), options, {name, value}, error);
  }

  bool strict_switch(std::string_view variable, std::string_view value) {
    // The --strict row takes no value, so the variable is read here and not through take_variable.
    // 0 is accepted and changes nothing.
    if (value == "1") options.strict = true;
    if (value == "1" || value == "0") return true;
    return refuse_option(variable, "expected 1 or 0, not '" + std::string(value) + "'", error);
  }

  // A variable stands for its option where the command line gave none.
  bool take_environment(const EnvironmentLookup& environment) {
    // A variable set to nothing counts as unset, so an empty VARNIX_STRICT is not refused as a bad
    // value.
    const auto get = [&](const char* name) -> std::optional<std::string> {
      std::optional<std::string> value = environment(name);
      if (value && value->empty()) value.reset();
      return value;
    };
    // The record first: a run refused for a bad value still writes it.
    if (const auto file = get("VARNIX_REPORT"); file && !options.report_file) {
      if (!take_variable("VARNIX_REPORT", "--report", *file)) return false;
    }
    // The port from the environment only where the command line names none:
    // a --comN there says where the ports lead.
    const bool ports_named =
        options.run_port ||
        std::any_of(options.ports.begin(), options.ports.end(),
                    [](const PortSpec& p) { return p.mapping != PortMapping::Legacy; });
    // `ports_named` relies on Legacy still meaning "not given". parse_host_options rewrites Legacy
    // to None afterwards, so the variables must be read before that step. A --com1 alone is enough
    // to put VARNIX_PORT aside.
    if (const auto port = get("VARNIX_PORT"); port && !ports_named) {
      if (!take_variable("VARNIX_PORT", "--port", *port)) return false;
    }
    if (const auto strict = get("VARNIX_STRICT"); strict && !options.strict)
      return strict_switch("VARNIX_STRICT", *strict);
    return true;
  }

  bool check_reset() {
    const ResetOptions& reset = options.reset;
    // Line is the mode in which --after=reset, --boot and --reset-ms are accepted; with key or
    // none each of the three is refused further down.
    if (reset.mode == ResetMode::Line) {
      // Compares the line and not the polarity: --reset=dtr with --boot=!dtr is refused, since one
      // line cannot drive the two pins independently.
      if (reset.boot && reset.boot->line == reset.line.line) {
        return refuse_option(
            "--boot",
            "needs the other modem line than --reset=" + platform::modem_wiring_name(reset.line),
            error);
      }
      return true;
    }
    const char* needs =
        "needs --reset=LINE (dtr, rts, !dtr or !rts): the modem line wired to the board's reset";
    // `after` is set by --after=reset and not by --after=none, so the latter passes in any mode.
    // When several of these options lack their reset line, the first one tested is the one
    // reported.
    if (reset.after) return refuse_option("--after=reset", needs, error);
    if (reset.boot) return refuse_option("--boot", needs, error);
    if (reset.pulse_given) return refuse_option("--reset-ms", needs, error);
    return true;
  }

  // Runs once the ports are settled and sees what the command line and the environment gave
  // together. It stops at the first failure, so the order of the checks decides which reason is
  // reported.
  bool check_combination() {
    if (!check_reset()) return false;
    if (options.start.debounce_given && !options.start.line) {
      return refuse_option("--debounce-ms",
                           "needs --start-line=LINE: the modem status line of the start switch",
                           error);
    }
    if (!serial_options_finish(options.serial, options.choices.memory.compare, error)) return false;
    const auto sims =
        std::count_if(options.ports.begin(), options.ports.end(),
                      [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
    // The count covers the --comN entries and leaves run_port out, because --port may name the
    // same port as one of them: --com2=sim with --port=sim passes here.
    if (sims > 1)
      return refuse_option("--comN=sim", "only one port can lead to the simulated board", error);
    // Repeats are judged here and not in `take`, because --strict may follow them on the command
    // line or come from VARNIX_STRICT.
    if (options.strict && !options.notes.empty()) {
      error = "--strict: a host option is given more than once (said above); nothing was run";
      // The message refers to the notes, so this flag tells parse_host_options to leave them in
      // place for its caller.
      refused_for_notes = true;
      return false;
    }
    if (options.clock != platform::ClockKind::Virtual) return true;
    if (!options.has_sim_port()) {
      return refuse_option("--clock=virtual",
                           "works only with the simulated board (--comN=sim or --port=sim)", error);
    }
    // The COM entries and run_port are searched together for a device. Legacy needs no test: a
    // simulated port was found above, so some port was named and parse_host_options has turned the
    // unnamed ones to None.
    std::vector<PortSpec> named(options.ports.begin(), options.ports.end());
    if (options.run_port) named.push_back(*options.run_port);
    for (const PortSpec& port : named) {
      if (port.mapping == PortMapping::Device) {
        return refuse_option("--clock=virtual",
                             "cannot drive a host serial device (" + port.device + ")", error);
      }
    }
    return true;
  }
};

}  // namespace

const OptionRows<HostOptions>& host_option_rows() {
  // Built on the first call and kept until the program ends, so a pointer to one of its rows, such
  // as `take` works with, stays valid.
  static const Rows rows = make_rows();
  return rows;
}

bool HostOptions::has_sim_port() const {
  // --port=sim sets run_port and leaves the COM entries alone, so both places have to be looked
  // at.
  if (run_port && run_port->mapping == PortMapping::Sim) return true;
  return std::any_of(ports.begin(), ports.end(),
                     [](const PortSpec& p) { return p.mapping == PortMapping::Sim; });
}

// `index` counts from 0, so 0 stands for COM1.
std::string legacy_device(int index) { return platform::legacy_port_path(index); }

bool parse_host_options(int argc, const char* const* argv, HostOptions& options,
                        std::string& error) {
  // The lookup passed here finds no variable, so the command line alone decides; the other
  // overload does the work.
  return parse_host_options(
      argc, argv, [](const char*) { return std::optional<std::string>(); }, options, error);
}

std::optional<std::string> process_environment(const char* name) {
  // Copied into a string at once, because what getenv points to may change with a later change to
  // the environment. An unset variable gives nullopt; one set to nothing gives an empty string,
  // which take_environment then treats as unset.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Works in four steps: arguments, variables, settling the unnamed ports, combined checks. A
// refusal in the first two returns before the ports are settled, but after the whole command line
// has been read and take_environment has run; that call stands left of the && so that it is made
// even when first_error is set. On false `options` may be partly filled, and a report_file in it
// can still be used.
bool parse_host_options(int argc, const char* const* argv, const EnvironmentLookup& environment,
                        HostOptions& options, std::string& error) {
  Reader reader{options, error, {}, false};
  // Of the fields in `options` this list alone is emptied at the start; the others keep what the
  // caller put there and serve as starting values.
  options.varnix_args.clear();
  if (argc > 0) options.varnix_args.emplace_back(argv[0]);
  // After a bad option the rest is still read, for a --report behind it; the
  // first reason is the one given.
  std::optional<std::string> first_error;
  for (int i = 1; i < argc; ++i) {
    const int taken = reader.take(argv[i]);
    // Example: '--clock=fast --report=r.json --bogus' still stores the report file, and --bogus
    // then puts its own reason into `error`, but the refusal of --clock is the one restored below.
    if (taken < 0 && !first_error) first_error = error;
    // A refused argument (-1) is dropped here and not handed on as if it were one of VARNIX's.
    if (taken == 0) options.varnix_args.emplace_back(argv[i]);
  }
  // The variables are read after a bad option too, for VARNIX_REPORT; the
  // command line's reason comes first.
  if (!reader.take_environment(environment) && !first_error) first_error = error;
  // A refusal is the one thing said.
  if (first_error) {
    error = *first_error;
    options.notes.clear();
    return false;
  }
  // Naming any port on the host's side means the user has said where the
  // board is: the other ports are left unattached rather than opening
  // unrelated legacy devices.
  const bool any_named = options.run_port || std::any_of(options.ports.begin(), options.ports.end(),
                                                         [](const PortSpec& p) {
                                                           return p.mapping != PortMapping::Legacy;
                                                         });
  for (int i = 0; i < host_port_count; ++i) {
    PortSpec& port = options.ports[static_cast<std::size_t>(i)];
    // The order of the two tests matters: unnamed ports become None first if any port was named,
    // and those still Legacy then get their device path. --com2=sim leaves COM1, COM3 and COM4
    // None, --port=sim alone leaves every COM entry None, and with no port named each gets its
    // legacy path.
    if (port.mapping == PortMapping::Legacy && any_named) port.mapping = PortMapping::None;
    if (port.mapping == PortMapping::Legacy) port.device = legacy_device(i);
  }
  if (reader.check_combination()) return true;
  // After a strict refusal the notes stay, since its text says "said above"; with any other reason
  // they are dropped, as after a bad option.
  if (!reader.refused_for_notes) options.notes.clear();
  return false;
}

std::string host_help_text() {
  // The option list comes from the table that the parser uses, so a new row needs no edit here.
  // The environment part is fixed text and has to be changed together with take_environment.
  return "Usage: varnix [HOST OPTIONS] FILE[,addr]... [VARNIX OPTIONS]\n"
         "\n"
         "Host options (taken off the command line before VARNIX reads it):\n" +
         options_help(host_option_rows(), help_column) +
         "\n"
         "Environment (a host option on the command line wins over its variable):\n"
         "  VARNIX_PORT=SPEC            as --port=SPEC, where no --port or --comN is given\n"
         "  VARNIX_REPORT=FILE          as --report=FILE (+FILE appends)\n"
         "  VARNIX_STRICT=1             as --strict (0: off)\n"
         "\n"
         "An unknown host option, or one with a bad value, ends varnix with exit\n"
         "code 2, and so does a port that the run uses but that cannot work.\n"
         "VARNIX's own options: run 'varnix -h'.\n";
}

}  // namespace varnix
