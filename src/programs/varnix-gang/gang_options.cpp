#include "programs/varnix-gang/gang_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform/host/sha256.h"
#include "programs/varnix-gang/station_page.h"

namespace gang {
namespace {

constexpr int most_retries = 100;

// Options that the gang itself takes, with or without a value.
struct Parser {
  GangOptions& options;
  std::string& error;
  bool url_given = false;

  bool fail(std::string_view option, std::string_view why) {
    error = std::string(option) + ": " + std::string(why);
    return false;
  }

  bool value_of(std::string_view option, const std::optional<std::string_view>& value,
                std::string& out) {
    if (!value || value->empty()) return fail(option, "needs a value");
    out = std::string(*value);
    return true;
  }

  bool no_value(std::string_view option, const std::optional<std::string_view>& value) {
    return !value || fail(option, "takes no value");
  }

  bool retry(std::string_view option, const std::optional<std::string_view>& value) {
    std::string text;
    if (!value_of(option, value, text)) return false;
    int n = -1;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (failure != std::errc{} || end != text.data() + text.size() || n < 0 || n > most_retries)
      return fail(option, "expected a number of runs from 0 to 100, not '" + text + "'");
    options.retries = n;
    return true;
  }

  // The file named just before it: an input file, or -s's loader.
  bool lock(std::string_view option, const std::optional<std::string_view>& value) {
    std::string text;
    if (!value_of(option, value, text)) return false;
    const auto digits = varnix::platform::sha256_text(text);
    if (!digits)
      return fail(option, "expected a SHA-256 of 64 hexadecimal digits, not '" + text + "'");
    const std::string previous = options.varnix_args.empty() ? "" : options.varnix_args.back();
    ExpectedHash hash{"", false, *digits, "--lock"};
    if (previous.size() >= 2 && previous[0] == '-' && (previous[1] == 's' || previous[1] == 'S')) {
      hash.loader = true;
      hash.name = previous.substr(
          2, previous.find(',') == std::string::npos ? std::string::npos : previous.find(',') - 2);
    } else if (!previous.empty() && previous[0] != '-') {
      hash.name = previous.substr(0, previous.find(','));
    }
    if (hash.name.empty())
      return fail(option, "goes right after the file it locks (an input file, or -sFILE)");
    options.locks.push_back(hash);
    return true;
  }

  bool labels(std::string_view option, const std::optional<std::string_view>& value) {
    std::string text;
    if (!value_of(option, value, text)) return false;
    options.labels.clear();
    for (std::size_t start = 0;;) {
      const std::size_t comma = text.find(',', start);
      const std::string label = text.substr(start, comma - start);
      if (!is_socket_label(label))
        return fail(option, "'" + label + "' is no socket label " + std::string(label_rule));
      options.labels.push_back(label);
      if (comma == std::string::npos) return true;
      start = comma + 1;
    }
  }

  bool color(std::string_view option, const std::optional<std::string_view>& value) {
    std::string text;
    if (!value_of(option, value, text)) return false;
    if (text == "auto") {
      options.color = ColorChoice::Auto;
    } else if (text == "always") {
      options.color = ColorChoice::Always;
    } else if (text == "never") {
      options.color = ColorChoice::Never;
    } else {
      return fail(option, "expected auto, always or never, not '" + text + "'");
    }
    return true;
  }

  bool report(std::string_view option, const std::optional<std::string_view>& value) {
    std::string text;
    if (!value_of(option, value, text)) return false;
    // Every board adds its record: a file that one record replaces cannot hold them.
    if (!text.starts_with('+') || text.size() == 1)
      return fail(option, "a gang appends each board's record: --report=+FILE");
    // The table goes to standard output: the records go to a file of their own.
    if (text == "+-")
      return fail(option, "the records need a file; the table is on standard output");
    options.report_file = std::filesystem::path(text.substr(1));
    return true;
  }

  // --publish and the options beside it; 0 for an option that is none of them.
  int publishing(std::string_view name, const std::optional<std::string_view>& value) {
    std::string text;
    if (name == "--publish-password") {
      fail(name,
           "a password on the command line is seen by every user of the host: give "
           "--publish-password-file=FILE or set " +
               std::string(password_variable));
      return -1;
    }
    if (name == "--publish-progress") {
      if (!no_value(name, value)) return -1;
      published().progress = true;
      return 1;
    }
    if (name != "--publish" && name != "--publish-user" && name != "--publish-password-file" &&
        name != "--publish-cafile")
      return 0;
    if (!value_of(name, value, text)) return -1;
    PublishTarget& target = published();
    if (name == "--publish") {
      std::string why;
      if (!parse_publish_url(text, target, why)) {
        fail(name, why);
        return -1;
      }
      url_given = true;
    }
    if (name == "--publish-user") target.user = text;
    if (name == "--publish-password-file") target.password_file = text;
    if (name == "--publish-cafile") target.cafile = text;
    return 1;
  }

  PublishTarget& published() {
    if (!options.publish) options.publish.emplace();
    return *options.publish;
  }

  // The options beside --publish need it.
  bool publishing_complete() {
    if (!options.publish) return true;
    if (!url_given)
      return fail("--publish-progress, --publish-user, --publish-password-file, --publish-cafile",
                  "need --publish=mqtt://HOST[:PORT]/PREFIX");
    if (options.publish->password_file && !options.publish->user)
      return fail("--publish-password-file", "needs --publish-user=NAME");
    return true;
  }

  // --unit=LABEL=ID: one board's id, given for its socket.
  bool unit(std::string_view option, const std::optional<std::string_view>& value) {
    std::string text;
    if (!value_of(option, value, text)) return false;
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
      return fail(option, "a gang names each board's unit by its socket: --unit=LABEL=ID");
    options.units.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    return true;
  }

  // What one run of varnix may have but a gang may not: each would go to one
  // place for every board.
  bool refused_for_varnix(std::string_view name) {
    static constexpr std::string_view shared_files[] = {"--trace", "--speaker-log", "--sim-flash",
                                                        "--progress"};
    for (std::string_view file : shared_files) {
      if (name == file)
        return !fail(name, "would be one file for every board; run varnix for one board");
    }
    // One board's identity would go into every board's record.
    if (name == "--socket") return !fail(name, "the gang gives each board its socket's label");
    if (name.starts_with("--com"))
      return !fail(name, "the gang gives each board its port: name them with --port");
    return false;
  }

  // 1: a gang option, 0: an argument for varnix, -1: refused.
  int take(std::string_view argument) {
    if (argument == "-t" || argument == "-T" || argument == "/t" || argument == "/T") {
      fail(argument, "a gang writes boards; read one back with varnix -t");
      return -1;
    }
    if (argument == "-w" || argument == "-W" || argument == "/w" || argument == "/W")
      options.no_bootstrap = true;
    if (!argument.starts_with("--")) return 0;
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = argument.substr(equals + 1);
    std::string text;
    if (name == "--port" || name == "--ports" || name == "--match") {
      if (!value_of(name, value, text)) return -1;
      auto& list = name == "--port"    ? options.ports
                   : name == "--ports" ? options.globs
                                       : options.matches;
      if (name == "--match" && !parse_usb_match(text)) {
        fail(name, "expected VID:PID[:SERIAL-PREFIX] in hexadecimal, not '" + text + "'");
        return -1;
      }
      list.push_back(text);
      return 1;
    }
    if (name == "--labels") return labels(name, value) ? 1 : -1;
    if (name == "--unit") return unit(name, value) ? 1 : -1;
    if (name == "--color") return color(name, value) ? 1 : -1;
    if (name == "--retry") return retry(name, value) ? 1 : -1;
    if (name == "--lock") return lock(name, value) ? 1 : -1;
    if (const int taken = publishing(name, value); taken != 0) return taken;
    if (name == "--report") return report(name, value) ? 1 : -1;
    if (name == "--serve") {
      if (!value_of(name, value, text)) return -1;
      if (!parse_serve_address(text)) {
        fail(name, "expected PORT or HOST:PORT, not '" + text + "'");
        return -1;
      }
      options.serve = text;
      return 1;
    }
    if (name == "--varnix") {
      if (!value_of(name, value, text)) return -1;
      options.varnix = std::filesystem::path(text);
      return 1;
    }
    if (name == "--repeat" || name == "--no-verify" || name == "--verify" || name == "--help" ||
        name == "--version" || name == "--compare" || name == "--scan-units" ||
        name == "--allow-repeat") {
      if (!no_value(name, value)) return -1;
      if (name == "--scan-units") options.scan_units = true;
      if (name == "--allow-repeat") options.allow_repeat = true;
      if (name == "--repeat") options.repeat = true;
      if (name == "--compare") options.compare = true;
      if (name == "--no-verify") options.verify = false;
      if (name == "--help") options.action = GangAction::Help;
      if (name == "--version") options.action = GangAction::Version;
      return 1;
    }
    if (name == "--reset") {
      if (!value_of(name, value, text)) return -1;
      options.reset = text;
      return 0;  // varnix resets each board itself
    }
    return refused_for_varnix(name) ? -1 : 0;
  }
};

std::optional<std::uint16_t> hex16(std::string_view text) {
  std::uint16_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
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
    if ((byte & 0xC0) != 0x80) ++characters;
  }
  return characters >= 1 && characters <= most_label_columns;
}

std::optional<UsbMatch> parse_usb_match(const std::string& text) {
  const auto first = text.find(':');
  if (first == std::string::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  const auto vid = hex16(std::string_view(text).substr(0, first));
  const auto pid = hex16(std::string_view(text).substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  if (!vid || !pid) return std::nullopt;
  UsbMatch match{*vid, *pid, {}};
  if (second != std::string::npos) match.serial_prefix = text.substr(second + 1);
  return match;
}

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
  const bool no_colour = no_color != nullptr && *no_color != '\0';
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return terminal && !no_colour && !dumb;
}

bool bells_wanted(const GangOptions& options) {
  // varnix reads an option's letter from its second character, in either
  // case; "/q" is taken only alone, as a path may begin with it.
  return std::none_of(
      options.varnix_args.begin(), options.varnix_args.end(), [](const std::string& arg) {
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
        if (arg[0] == '/' && arg.size() != 2) return false;
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
        return letter == 'q' || letter == 'm';
      });
}

bool parse_gang_options(int argc, const char* const* argv, GangOptions& options,
                        std::string& error) {
  Parser parser{options, error};
  for (int i = 1; i < argc; ++i) {
    const int taken = parser.take(argv[i]);
    if (taken < 0) return false;
    if (taken == 0) options.varnix_args.emplace_back(argv[i]);
  }
  return parser.publishing_complete();
}

std::string gang_help_text() {
  return "Usage: varnix-gang [GANG OPTIONS] FILE[,addr]... [VARNIX OPTIONS]\n"
         "\n"
         "Programs many boards at once: one varnix per board, each with --port= for\n"
         "its board and the same files and options, checked after writing.\n"
         "\n"
         "Gang options:\n"
         "  --port=[LABEL=]DEVICE    a board's port (repeatable); sim:FILE is a\n"
         "                           simulated board whose FLASH is kept in FILE;\n"
         "                           LABEL names its socket as the fixture does (A1)\n"
         "  --ports=GLOB             every port the pattern names, e.g.\n"
         "                           '/dev/serial/by-id/usb-*'\n"
         "  --match=VID:PID[:SERIAL-PREFIX]\n"
         "                           every port that --list-ports shows with that USB\n"
         "                           identity (hexadecimal; the serial number's start)\n"
         "  --labels=A1,A2,...       the sockets' labels, in order, for the ports\n"
         "                           named without one and those found\n"
         "  --color=WHEN             colour the table: auto (on a terminal, unless\n"
         "                           NO_COLOR is set), always or never\n"
         "  --reset=LINE             passed on: each adapter resets its own board;\n"
         "                           without it one prompt asks to reset them all\n"
         "  --no-verify              do not read every board back after writing\n"
         "  --compare                a compare round: every board read and compared\n"
         "                           with the image, none written\n"
         "  --retry=N                run a failed board again, up to N times, each\n"
         "                           after a fresh reset\n"
         "  --repeat                 after a round, wait for a key and program the\n"
         "                           next set; q or ESC ends\n"
         "  --lock=SHA256            right after an input file (or -sFILE): the file\n"
         "                           must have this SHA-256, or no board is touched\n"
         "  --report=+FILE           append each board's run record to FILE, with\n"
         "                           its round, index, attempt and port\n"
         "  --publish=mqtt://HOST[:PORT]/PREFIX\n"
         "                           publish each record to the broker at QoS 1, to\n"
         "                           PREFIX/STATION/SOCKET/record; records it has not\n"
         "                           taken wait in FILE.spool beside --report=+FILE\n"
         "  --publish-progress       also the runs' progress (QoS 0) and the station's\n"
         "                           state (retained, PREFIX/STATION/state)\n"
         "  --publish-user=NAME      the broker's login\n"
         "  --publish-password-file=FILE\n"
         "                           its password (or VARNIX_PUBLISH_PASSWORD)\n"
         "  --publish-cafile=FILE    TLS (port 8883), the broker checked against FILE\n"
         "  --unit=LABEL=ID          the unit id of the board in socket LABEL, for\n"
         "                           its record and the serial log (repeatable)\n"
         "  --scan-units             at each round's start, read every socket's unit\n"
         "                           id as a barcode scanner types it (Enter ends it)\n"
         "  --allow-repeat           program a unit that this session or the records\n"
         "                           file shows programmed already (refused without)\n"
         "  --serial=ADDR:FORMAT[:START[-END]], --serial-state=FILE\n"
         "                           passed on: each board its own serial number\n"
         "                           (varnix --help); a set that the numbers left\n"
         "                           cannot cover is refused before its round\n"
         "  --serve=[HOST:]PORT      serve a live page of the station on PORT (of\n"
         "                           127.0.0.1 unless HOST says otherwise)\n"
         "  --varnix=PATH            the varnix to run (default: the one beside\n"
         "                           varnix-gang, then the one on PATH)\n"
         "  --help, --version\n"
         "\n"
         "Every other argument goes to each board's varnix ('varnix --help').\n"
         "Exit code: 0 when every board was programmed, 1 when any failed or the\n"
         "gang was stopped, 2 for a bad option or a port that cannot work.\n";
}

}  // namespace gang
