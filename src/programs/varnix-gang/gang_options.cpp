/*
 * Turns the gang's command line into a GangOptions and an ordered rest that goes to each board's
 * varnix. parse_gang_options hands the arguments one by one to take_argument, which looks the name
 * up in the gang's own table, then among varnix's host options, and runs the setter of the row it
 * finds. A setter returns false with a reason in `error`, and the first refusal ends the parsing.
 * Most setters stand alone, but take_lock reads the varnix argument collected last, and checks
 * that need the whole line wait for publishing_complete. The functions after the parser answer
 * questions about the filled options; the parser does not call own_sockets_refusal or
 * publish_refusal, so the caller has to ask them.
 */
#include "programs/varnix-gang/gang_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform/host/sha256.h"
#include "programs/common/host_options.h"
#include "programs/common/option_table.h"
#include "programs/varnix-gang/station_page.h"

namespace gang {
namespace {

// The highest values that --retry, --stop-after and --stall accept, themselves included. A larger
// number is refused with a message that names the limit; it is not cut down to it.
constexpr int most_retries = 100;
constexpr int most_failures_in_a_row = 1000;
constexpr int most_stall_seconds = 3600;

using varnix::GangUse;
using varnix::OptionValue;
using varnix::refuse_option;
using Row = varnix::OptionRow<GangOptions>;
using Rows = varnix::OptionRows<GangOptions>;

// Each of a list of values (--port, --ports, --match) kept in order.
Row list_row(std::string name, std::string value, std::vector<std::string> GangOptions::*list,
             std::vector<std::string> help) {
  // The pointer to member picks the list, so one setter serves several options. The text is stored
  // as typed, with no check here; a bad device or pattern has to be found by whoever reads the
  // list later.
  Row row{std::move(name), std::move(value),
          [list](GangOptions& options, const OptionValue& given, std::string&) {
            (options.*list).emplace_back(*given.text);
            return true;
          },
          std::move(help)};
  row.repeatable = true;
  return row;
}

// Builds a row for an option without a value: the value's name stays empty and `set` sees only the
// options, not the argument. Such a row is used up by the gang unless its passed_on is set
// afterwards.
Row switch_row(std::string name, std::function<void(GangOptions&)> set,
               std::vector<std::string> help) {
  return {std::move(name), "",
          [set](GangOptions& options, const OptionValue&, std::string&) {
            set(options);
            return true;
          },
          std::move(help)};
}

// Parses the identity only to refuse a bad form early, then keeps the text. Whoever compares ports
// calls parse_usb_match again for the numbers.
bool take_match(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  if (!parse_usb_match(text))
    return refuse_option(
        given.name, "expected VID:PID[:SERIAL-PREFIX] in hexadecimal, not '" + text + "'", error);
  options.matches.push_back(text);
  return true;
}

// A whole number from `lowest` to `highest` of what `unit` names, into `out`.
bool take_number(const OptionValue& given, int lowest, int highest, std::string_view unit, int& out,
                 std::string& error) {
  const std::string text(*given.text);
  int n = -1;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that is no digit, so comparing `end` refuses '5x', and
  // a number too large for int sets `failure`. A minus sign is read, and then the lower bound
  // refuses it; a plus sign or a leading blank does not parse. With the limits 0 to 100, '100' is
  // taken and '101' refused.
  if (failure != std::errc{} || end != text.data() + text.size() || n < lowest || n > highest) {
    return refuse_option(given.name,
                         "expected a number of " + std::string(unit) + " from " +
                             std::to_string(lowest) + " to " + std::to_string(highest) + ", not '" +
                             text + "'",
                         error);
  }
  // Written only after every check, so a refused value leaves the option's default in place.
  out = n;
  return true;
}

bool take_retry(GangOptions& options, const OptionValue& given, std::string& error) {
  return take_number(given, 0, most_retries, "runs", options.retries, error);
}

// The lowest value is 1, so 0 is refused and cannot be used to switch the limit off.
bool take_stall(GangOptions& options, const OptionValue& given, std::string& error) {
  return take_number(given, 1, most_stall_seconds, "seconds", options.stall_seconds, error);
}

// The file named just before it: an input file, or -s's loader.
bool take_lock(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  const auto digits = varnix::platform::sha256_text(text);
  if (!digits)
    return refuse_option(given.name,
                         "expected a SHA-256 of 64 hexadecimal digits, not '" + text + "'", error);
  // Looks at the last argument kept for varnix, not at the last one typed. A gang option between
  // the file and --lock therefore does no harm, as it is not kept there, while one that is passed
  // on, such as --reset=LINE, comes between them and makes the lock refused.
  const std::string previous = options.varnix_args.empty() ? "" : options.varnix_args.back();
  ExpectedHash hash{"", false, *digits, "--lock"};
  // The loader's name runs from after the two letters to the comma, or to the end without one. For
  // '-sboot.hex,1000' the comma is at 10, so 10 - 2 = 8 characters from index 2 give 'boot.hex'.
  if (previous.size() >= 2 && previous[0] == '-' && (previous[1] == 's' || previous[1] == 'S')) {
    hash.loader = true;
    hash.name = previous.substr(
        2, previous.find(',') == std::string::npos ? std::string::npos : previous.find(',') - 2);
  } else if (!previous.empty() && previous[0] != '-') {
    // An input file's address is cut off, so that the hash is held against the bare name:
    // 'app.hex,8000' gives 'app.hex'.
    hash.name = previous.substr(0, previous.find(','));
  }
  // An empty name stands for every misplaced lock: no argument before it, another option before
  // it, or an -s without a file.
  if (hash.name.empty())
    return refuse_option(given.name,
                         "goes right after the file it locks (an input file, or -sFILE)", error);
  options.locks.push_back(hash);
  return true;
}

bool take_labels(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  options.labels.clear();
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // At the last label `comma` is npos, and npos - start is still long enough for substr to take
    // the rest. For 'A1,A2' the first pass takes 2 characters from 0 and the second takes
    // everything from 3. An empty piece, as after a trailing comma, is refused by is_socket_label.
    // Labels given twice are not looked for here.
    const std::string label = text.substr(start, comma - start);
    if (!is_socket_label(label))
      return refuse_option(given.name,
                           "'" + label + "' is no socket label " + std::string(label_rule), error);
    options.labels.push_back(label);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool take_color(GangOptions& options, const OptionValue& given, std::string& error) {
  if (*given.text == "auto") {
    options.color = ColorChoice::Auto;
  } else if (*given.text == "always") {
    options.color = ColorChoice::Always;
  } else if (*given.text == "never") {
    options.color = ColorChoice::Never;
  } else {
    return refuse_option(given.name,
                         "expected auto, always or never, not '" + std::string(*given.text) + "'",
                         error);
  }
  return true;
}

bool take_report(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  // Every board adds its record: a file that one record replaces cannot hold them.
  if (!text.starts_with('+') || text.size() == 1)
    return refuse_option(given.name, "a gang appends each board's record: --report=+FILE", error);
  // The table goes to standard output: the records go to a file of their own.
  if (text == "+-")
    return refuse_option(given.name, "the records need a file; the table is on standard output",
                         error);
  // Only the leading plus is dropped: '+runs.log' gives the path 'runs.log'. The file is not
  // opened here.
  options.report_file = std::filesystem::path(text.substr(1));
  return true;
}

// Makes the target when the first publishing option asks for it, so --publish and the options
// beside it may come in any order and fill the same object. Its presence alone does not mean that
// an address was given.
PublishTarget& published(GangOptions& options) {
  if (!options.publish) options.publish.emplace();
  return *options.publish;
}

bool take_publish(GangOptions& options, const OptionValue& given, std::string& error) {
  std::string why;
  if (!parse_publish_url(std::string(*given.text), published(options), why))
    return refuse_option(given.name, why, error);
  // Set only here, after the address has parsed. publishing_complete needs it because
  // options.publish also exists when just --publish-user or another companion was given.
  options.publish_url_given = true;
  return true;
}

// A text beside --publish.
Row publish_row(std::string name, std::string value,
                std::optional<std::string> PublishTarget::*field, std::vector<std::string> help) {
  return {std::move(name), std::move(value),
          [field](GangOptions& options, const OptionValue& given, std::string&) {
            published(options).*field = std::string(*given.text);
            return true;
          },
          std::move(help)};
}

// The row exists to explain the refusal: without it the name would not be found in the gang's
// table and the argument could travel on to every run. The message names the option but does not
// repeat the password.
bool refuse_password(GangOptions&, const OptionValue& given, std::string& error) {
  return refuse_option(given.name,
                       "a password on the command line is seen by every user of the host: give "
                       "--publish-password-file=FILE or set " +
                           std::string(password_variable),
                       error);
}

// Checks the form and keeps the text; nothing is bound or opened while the options are read.
bool take_serve(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  if (!parse_serve_address(text))
    return refuse_option(given.name, "expected PORT or HOST:PORT, not '" + text + "'", error);
  options.serve = text;
  return true;
}

std::string kind_list() {
  std::string list;
  // Walks the kinds by number from 0 to Option, so it relies on their values having no gaps and on
  // Option being the highest. A kind added after Option would be missing from the message.
  for (int i = 0; i <= static_cast<int>(varnix::FailureKind::Option); ++i)
    list += (list.empty() ? "" : ", ") +
            std::string(varnix::failure_kind_name(static_cast<varnix::FailureKind>(i)));
  return list;
}

bool take_retry_on(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  std::vector<varnix::FailureKind> kinds;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma - start);
    const auto kind = varnix::failure_kind_named(name);
    if (!kind)
      return refuse_option(given.name, "'" + name + "' is no kind of failure (" + kind_list() + ")",
                           error);
    kinds.push_back(*kind);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The list is built aside and stored only when every name is known. It replaces the default
  // kinds and does not add to them: '--retry-on=host' alone stops the retries after no-answer. A
  // kind named twice changes nothing, as retried only looks for a match.
  options.retry_on = kinds;
  return true;
}

bool take_stop_after(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  int n = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The same strict reading as in take_number, done here because stop_after is an optional. Zero
  // is refused; leaving the option out is what keeps every socket in the rounds.
  if (failure != std::errc{} || end != text.data() + text.size() || n < 1 ||
      n > most_failures_in_a_row)
    return refuse_option(given.name,
                         "expected a number of failures from 1 to " +
                             std::to_string(most_failures_in_a_row) + ", not '" + text + "'",
                         error);
  options.stop_after = n;
  return true;
}

bool take_sockets(GangOptions& options, const OptionValue& given, std::string& error) {
  if (*given.text == "set") {
    options.sockets = SocketMode::Set;
  } else if (*given.text == "own") {
    options.sockets = SocketMode::Own;
  } else {
    return refuse_option(given.name, "expected set or own, not '" + std::string(*given.text) + "'",
                         error);
  }
  return true;
}

// [LABEL=]LINE, LINE one of cts, dsr, dcd, ri (each also with '!'), or key.
bool take_start_line(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  const auto equals = text.find('=');
  SocketStartLine start;
  std::string line = text;
  // Splits at the first equals sign: 'A1=!cts' gives the label A1 and the line !cts. Without a
  // sign the label stays empty, which means every socket. '=cts' is refused, because a label that
  // is written must be a valid one.
  if (equals != std::string::npos) {
    start.label = text.substr(0, equals);
    line = text.substr(equals + 1);
    if (!is_socket_label(start.label))
      return refuse_option(
          given.name, "'" + start.label + "' is no socket label " + std::string(label_rule), error);
  }
  // For 'key' the line stays empty, and the entry is stored all the same. That is how 'A2=key'
  // after a plain 'cts' puts one socket back on the keyboard.
  if (line != "key") {
    start.line = varnix::platform::parse_start_line(line);
    if (!start.line)
      return refuse_option(given.name,
                           "expected [LABEL=]LINE, LINE one of cts, dsr, dcd, ri (or !cts ... "
                           "for a switch that opens the line) or key, not '" +
                               text + "'",
                           error);
  }
  options.start_lines.push_back(start);
  return true;
}

bool take_debounce(GangOptions& options, const OptionValue& given, std::string& error) {
  return take_number(given, 0, varnix::platform::longest_debounce_ms, "milliseconds",
                     options.debounce_ms, error);
}

// A text for every record, which the gang hands each board's varnix itself.
Row record_text_row(std::string name, std::string value,
                    std::optional<std::string> GangOptions::*field, std::vector<std::string> help) {
  // The row is not marked passed_on, so the text stays in GangOptions and the argument itself does
  // not enter varnix_args.
  return {std::move(name), std::move(value),
          [field](GangOptions& options, const OptionValue& given, std::string&) {
            options.*field = std::string(*given.text);
            return true;
          },
          std::move(help)};
}

// Read before every other option, by the gang's own start.
bool read_first(GangOptions&, const OptionValue& given, std::string& error) {
  return refuse_option(given.name, "is read before the other options", error);
}

// Any text is accepted. The gang itself only needs to tell 'key' from the rest, in asks_for_reset;
// the argument also goes on to varnix, which has to judge the line's name.
bool take_reset(GangOptions& options, const OptionValue& given, std::string&) {
  options.reset = std::string(*given.text);
  return true;
}

// --unit=LABEL=ID: one board's id, given for its socket.
bool take_unit(GangOptions& options, const OptionValue& given, std::string& error) {
  const std::string text(*given.text);
  const auto equals = text.find('=');
  // Both halves must have text. The split is at the first equals sign, so an id may hold others:
  // 'A1=SN=7' is the id 'SN=7' for A1. The label is not matched against the sockets here, since
  // the ports may not all be known yet.
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
    return refuse_option(given.name,
                         "a gang names each board's unit by its socket: --unit=LABEL=ID", error);
  options.units.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  return true;
}

// The serial options are each run's own (varnix reads them); the gang reads
// them too, once every option is in, to count the numbers left.
Row serial_row() {
  Row row{
      "--serial",
      "ADDR:FORMAT[:START[-END]]",
      [](GangOptions&, const OptionValue&, std::string&) { return true; },
      {"passed on with --serial-state=FILE and the rest", "(varnix --help): each board its own",
       "serial number; a set that the numbers left", "cannot cover is refused before its round"}};
  // Makes take_argument return 0 after the setter has run, so the argument still reaches
  // varnix_args. Without it the setter would swallow the option and the runs would get no serial
  // format.
  row.passed_on = true;
  return row;
}

bool take_varnix(GangOptions& options, const OptionValue& given, std::string&) {
  options.varnix = std::filesystem::path(std::string(*given.text));
  return true;
}

// The one list of the gang's options, used for parsing and for the help alike. Defaults named in
// the help texts (60 seconds, 50 ms, the kinds tried again) are typed by hand and must be changed
// together with the values in the code.
Rows make_rows() {
  Row reset{"--reset",
            "LINE",
            take_reset,
            {"passed on: each adapter resets its own board;",
             "without it one prompt asks to reset them all"}};
  reset.passed_on = true;  // varnix resets each board itself
  Row password{"--publish-password", "TEXT", refuse_password, {}};
  Row unit{"--unit",
           "LABEL=ID",
           take_unit,
           {"the unit id of the board in socket LABEL, for", "its record and the serial log"}};
  unit.repeatable = true;
  Row help =
      switch_row("--help", [](GangOptions& options) { options.action = GangAction::Help; }, {});
  help.label = "--help, --version";
  return {
      list_row("--port", "[LABEL=]DEVICE", &GangOptions::ports,
               {"a board's port (repeatable); sim:FILE is a",
                "simulated board whose FLASH is kept in FILE;",
                "LABEL names its socket as the fixture does (A1)"}),
      list_row("--ports", "GLOB", &GangOptions::globs,
               {"every port the pattern names, e.g.", "'/dev/serial/by-id/usb-*'"}),
      {"--match",
       "VID:PID[:SERIAL-PREFIX]",
       take_match,
       {"every port that --list-ports shows with that USB",
        "identity (hexadecimal; the serial number's start)"}},
      {"--labels",
       "A1,A2,...",
       take_labels,
       {"the sockets' labels, in order, for the ports", "named without one and those found"}},
      {"--color",
       "WHEN",
       take_color,
       {"colour the table: auto (on a terminal, unless", "NO_COLOR is set), always or never"}},
      reset,
      switch_row("--no-verify", [](GangOptions& options) { options.verify = false; },
                 {"do not read every board back after writing"}),
      // Every board is checked after writing already.
      switch_row("--verify", [](GangOptions&) {}, {}),
      switch_row(
          "--compare", [](GangOptions& options) { options.compare = true; },
          {"a compare round: every board read and compared", "with the image, none written"}),
      {"--retry",
       "N",
       take_retry,
       {"run a failed board again, up to N times, each", "after a fresh reset"}},
      {"--retry-on",
       "KIND,...",
       take_retry_on,
       {"the failures tried again (default: no-answer,",
        "upload-refused, write-refused, lost-line, host)"}},
      {"--stop-after",
       "N",
       take_stop_after,
       {"a socket whose boards fail N times in a row is", "taken out of the next rounds"}},
      {"--stall",
       "SECONDS",
       take_stall,
       {"a run that sends no progress for so long (default", "60) is ended and its board failed"}},
      switch_row("--repeat", [](GangOptions& options) { options.repeat = true; },
                 {"after a round, wait for a key and program the", "next set; q or ESC ends"}),
      {"--sockets",
       "set|own",
       take_sockets,
       {"set (default): the boards a set at a time; own:",
        "each socket starts its board on its own and goes",
        "on while the others run; q or ESC ends"}},
      {"--start-line",
       "[LABEL=]LINE",
       take_start_line,
       {"with --sockets=own: a socket starts when its",
        "adapter's cts, dsr, dcd or ri (!cts...: released)",
        "holds active, and its board is out when it drops;",
        "key: on its label typed, then Enter (default)"}},
      {"--debounce-ms", "N", take_debounce, {"how long a start line must hold (default 50)"}},
      switch_row("--sim-new-board", [](GangOptions& options) { options.sim_new_board = true; },
                 {"a simulated socket's FLASH is erased when its", "board is taken out"}),
      {"--lock",
       "SHA256",
       take_lock,
       {"right after an input file (or -sFILE): the file",
        "must have this SHA-256, or no board is touched"}},
      {"--profile",
       "FILE",
       read_first,
       {"the station's profile (man varnix-profile): its",
        "files, sockets and options; the command line may",
        "not change what is programmed without --unlock"}},
      {"--unlock", "", read_first, {"with --profile: lets the command line change it"}},
      record_text_row("--operator", "NAME", &GangOptions::operator_name,
                      {"for every record; ask: asked once at the start"}),
      record_text_row("--product", "TEXT", &GangOptions::product, {"for every record"}),
      record_text_row("--work-order", "TEXT", &GangOptions::work_order, {"for every record"}),
      {"--report",
       "+FILE",
       take_report,
       {"append each board's run record to FILE, with", "its round, index, attempt and port"}},
      {"--publish",
       "mqtt://HOST[:PORT]/PREFIX",
       take_publish,
       {"publish each record to the broker at QoS 1, to",
        "PREFIX/STATION/SOCKET/record; records it has not",
        "taken wait in FILE.spool beside --report=+FILE"}},
      switch_row("--publish-progress",
                 [](GangOptions& options) { published(options).progress = true; },
                 {"also the runs' progress (QoS 0) and the station's",
                  "state (retained, PREFIX/STATION/state)"}),
      publish_row("--publish-user", "NAME", &PublishTarget::user, {"the broker's login"}),
      password,
      publish_row("--publish-password-file", "FILE", &PublishTarget::password_file,
                  {"its password (or VARNIX_PUBLISH_PASSWORD)"}),
      publish_row("--publish-cafile", "FILE", &PublishTarget::cafile,
                  {"TLS (port 8883), the broker checked against FILE"}),
      unit,
      switch_row("--scan-units", [](GangOptions& options) { options.scan_units = true; },
                 {"at each round's start, read every socket's unit",
                  "id as a barcode scanner types it (Enter ends it)"}),
      switch_row("--allow-repeat", [](GangOptions& options) { options.allow_repeat = true; },
                 {"program a unit that this session or the records",
                  "file shows programmed already (refused without)"}),
      serial_row(),
      {"--serve",
       "[HOST:]PORT",
       take_serve,
       {"serve a live page of the station on PORT (of", "127.0.0.1 unless HOST says otherwise)"}},
      {"--varnix",
       "PATH",
       take_varnix,
       {"the varnix to run (default: the one beside", "varnix-gang, then the one on PATH)"}},
      help,
      switch_row("--version", [](GangOptions& options) { options.action = GangAction::Version; },
                 {}),
  };
}

// Built at the first call and kept until the program ends, so the row pointers that take_argument
// works with stay valid.
const Rows& gang_option_rows() {
  static const Rows rows = make_rows();
  return rows;
}

// The options beside --publish need it.
bool publishing_complete(const GangOptions& options, std::string& error) {
  // Runs after the last argument, because a companion option may stand before --publish. Without
  // any publishing option there is nothing to check.
  if (!options.publish) return true;
  if (!options.publish_url_given) {
    error =
        "--publish-progress, --publish-user, --publish-password-file, --publish-cafile: need "
        "--publish=mqtt://HOST[:PORT]/PREFIX";
    return false;
  }
  if (options.publish->password_file && !options.publish->user)
    return refuse_option("--publish-password-file", "needs --publish-user=NAME", error);
  return true;
}

// 1: a gang option, 0: an argument for varnix, -1: refused.
int take_argument(GangOptions& options, std::string_view argument, std::string& error) {
  // Input files and short options such as -w have no double dash and go to varnix unread. A value
  // has to be in the same argument as its name, since the following one is not looked at.
  if (!argument.starts_with("--")) return 0;
  const OptionValue given = varnix::split_option(argument);
  // The gang's table comes first, so for a name in both tables the gang's handling wins and the
  // host row is not consulted.
  if (const Row* row = varnix::find_option(gang_option_rows(), given.name)) {
    if (!varnix::take_option(*row, options, given, error)) return -1;
    return row->passed_on ? 0 : 1;
  }
  // One of varnix's host options: what the gang does with it.
  const varnix::OptionRow<varnix::HostOptions>* host =
      varnix::find_option(varnix::host_option_rows(), given.name);
  // Options that cannot be shared by several runs are stopped with the host table's own
  // explanation. A name in neither table is passed on, which leaves a mistyped option for varnix
  // to judge.
  if (host != nullptr && (host->gang == GangUse::Refuse || host->gang == GangUse::PerBoard)) {
    refuse_option(given.name, host->refusal, error);
    return -1;
  }
  return 0;
}

std::optional<std::uint16_t> hex16(std::string_view text) {
  std::uint16_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Takes one to four hexadecimal digits and nothing else. '0x1a' fails because reading stops at
  // the x, and '00001' fails by its length although its value would fit.
  if (text.empty() || text.size() > 4 || failure != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

bool is_socket_label(std::string_view text) {
  int characters = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of a UTF-8 letter (a Cyrillic socket name) pass; ASCII must be
    // a letter, a digit or - _ . so that a label never reads as a path.
    if (byte < 0x80 && !std::isalnum(byte) && c != '-' && c != '_' && c != '.') return false;
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
    // skipped. A two-byte letter followed by '1' is three bytes but two characters, so non-Latin
    // labels get the same eight columns.
    if ((byte & 0xC0) != 0x80) ++characters;
  }
  return characters >= 1 && characters <= most_label_columns;
}

std::optional<UsbMatch> parse_usb_match(const std::string& text) {
  const auto first = text.find(':');
  if (first == std::string::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  // For '12ab:34cd:SN7' the colons are at 4 and 9: the vendor is the first 4 characters, the
  // product the 4 from index 5, and the prefix begins at 10. Further colons belong to the prefix.
  // Without a second colon the product runs to the end and the prefix stays empty.
  const auto vid = hex16(std::string_view(text).substr(0, first));
  const auto pid = hex16(std::string_view(text).substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  if (!vid || !pid) return std::nullopt;
  UsbMatch match{*vid, *pid, {}};
  if (second != std::string::npos) match.serial_prefix = text.substr(second + 1);
  return match;
}

bool socket_start_lines(const GangOptions& options, const std::vector<std::string>& labels,
                        std::vector<std::optional<varnix::platform::StartLine>>& lines,
                        std::string& error) {
  // Every socket begins without a switch, so one that no --start-line names starts on a key.
  // `lines` has the order and length of `labels`.
  lines.assign(labels.size(), std::nullopt);
  for (const SocketStartLine& start : options.start_lines) {
    const auto socket = std::find(labels.begin(), labels.end(), start.label);
    if (!start.label.empty() && socket == labels.end()) {
      error = "--start-line=" + start.label + "=...: no socket has the label " + start.label;
      return false;
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // Entries are applied in the order given and overwrite earlier ones, so a general one
      // belongs first. For A1 and A2, 'cts' then 'A2=key' leaves A1 on cts and A2 on a key; the
      // other way round, both end on cts.
      if (start.label.empty() || labels[i] == start.label) lines[i] = start.line;
    }
  }
  return true;
}

std::string own_sockets_refusal(const GangOptions& options) {
  // In set mode only start lines are refused, as nothing would use them there. In own mode the
  // checks go in turn, and only the first conflict is reported.
  if (options.sockets == SocketMode::Set) {
    if (!options.start_lines.empty())
      return "--start-line: a socket starts on its own line with --sockets=own";
    return "";
  }
  if (options.repeat) return "--repeat: sockets of their own go on until q or ESC";
  if (options.scan_units)
    return "--scan-units: with --sockets=own a scanner types the unit id, then the socket's label";
  return "";
}

// Kept apart from publishing_complete because the target may also come from the environment after
// parsing. It has to be asked once both sources are in.
std::string publish_refusal(const GangOptions& options) {
  if (!options.publish || options.report_file) return "";
  return "--publish: needs --report=+FILE: the records that the broker has not taken wait in "
         "FILE.spool beside it";
}

bool asks_for_reset(const GangOptions& options) {
  // --reset=key is the operator's reset, as without the option.
  return (!options.reset || *options.reset == "key") && !options.no_bootstrap;
}

bool colour_wanted(ColorChoice choice, bool terminal, const char* no_color, const char* term) {
  switch (choice) {
    case ColorChoice::Always:
      return true;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      break;
  }
  // An empty NO_COLOR counts as unset. In auto mode all three conditions must hold, while always
  // and never are decided above without looking at the terminal or the environment.
  const bool no_colour = no_color != nullptr && *no_color != '\0';
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return terminal && !no_colour && !dumb;
}

const std::vector<varnix::FailureKind>& default_retry_kinds() {
  using varnix::FailureKind;
  static const std::vector<FailureKind> kinds{FailureKind::NoAnswer, FailureKind::UploadRefused,
                                              FailureKind::WriteRefused, FailureKind::LostLine,
                                              FailureKind::Host};
  return kinds;
}

bool retried(const GangOptions& options, const std::optional<varnix::FailureKind>& kind) {
  // A failure of unknown kind cannot match a list the operator wrote, so it is tried again only
  // when no list was given.
  if (!kind) return !options.retry_on;
  const std::vector<varnix::FailureKind>& kinds =
      options.retry_on ? *options.retry_on : default_retry_kinds();
  return std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

bool parse_gang_options(int argc, const char* const* argv, GangOptions& options,
                        std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const int taken = take_argument(options, argv[i], error);
    if (taken < 0) return false;
    // Appended during the loop and not collected afterwards, because take_lock needs the file just
    // before it to be the last entry. The order typed is also the order each varnix sees. After a
    // refusal the options are filled only in part and should not be used.
    if (taken == 0) options.varnix_args.emplace_back(argv[i]);
  }
  return publishing_complete(options, error);
}

// The option part comes from the same rows that the parser searches, so a changed row changes its
// help too. Only the text around it is written here.
std::string gang_help_text() {
  return "Usage: varnix-gang [GANG OPTIONS] FILE[,addr]... [VARNIX OPTIONS]\n"
         "\n"
         "Programs many boards at once: one varnix per board, each with --port= for\n"
         "its board and the same files and options, checked after writing.\n"
         "\n"
         "Gang options:\n" +
         varnix::options_help(gang_option_rows(), varnix::help_column) +
         "\n"
         "Every other argument goes to each board's varnix ('varnix --help').\n"
         "Exit code: 0 when every board was programmed, 1 when any failed or the\n"
         "gang was stopped, 2 for a bad option or a port that cannot work.\n";
}

}  // namespace gang
