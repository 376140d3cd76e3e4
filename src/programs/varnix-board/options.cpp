#include "programs/varnix-board/options.h"

#include <charconv>
#include <string_view>

#include "programs/common/sim_options.h"

namespace board::pty {

namespace {

using varnix::OptionRow;
using varnix::OptionRows;
using varnix::OptionValue;
using varnix::refuse_option;

constexpr int highest_baud = 115200;
constexpr int lowest_baud = 2;  // divisor 57600, still inside the UART's 16 bits
constexpr long long highest_latency_us = 10'000'000;

// from_chars skips no blanks and takes no plus sign, so "", " 5" and "+5" give none. The end
// pointer must reach the end of the text, which refuses "5x", and a number too large for long long
// comes back as an error.
std::optional<long long> whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool take_flash(Options& options, const OptionValue& given, std::string&) {
  options.flash_file = std::filesystem::path(*given.text);
  return true;
}

// The board's line is a pseudo-terminal, which carries no DTR or RTS.
bool take_reset_line(Options&, const OptionValue& given, std::string& error) {
  if (!varnix::platform::parse_modem_wiring(*given.text))
    return refuse_option(given.name, "is dtr, rts, !dtr or !rts", error);
  return refuse_option(given.name,
                       "a pseudo-terminal has no modem lines, so nothing can pulse the board's "
                       "reset there; the simulated board in varnix itself has one "
                       "(--sim-reset-line)",
                       error);
}

bool take_latency_us(Options& options, const OptionValue& given, std::string& error) {
  const auto us = whole_number(*given.text);
  if (!us || *us > highest_latency_us)
    return refuse_option(given.name, "needs microseconds from 0 to 10000000", error);
  options.board.turnaround = *us * 1000;
  return true;
}

bool take_baud(Options& options, const OptionValue& given, std::string& error) {
  const auto baud = whole_number(*given.text);
  if (!baud || *baud < lowest_baud || *baud > highest_baud)
    return refuse_option(given.name, "needs bit/s from 2 to 115200", error);
  options.baud = static_cast<int>(*baud);
  return true;
}

OptionRow<Options> switch_row(std::string name, bool Options::*field,
                              std::vector<std::string> help) {
  return {std::move(name), "",
          [field](Options& options, const OptionValue&, std::string&) {
            options.*field = true;
            return true;
          },
          std::move(help)};
}

OptionRows<Options> make_rows() {
  OptionRows<Options> rows{{"--flash", "FILE", take_flash, varnix::sim_flash_help()}};
  const OptionRows<Options> board = varnix::rows_within<Options, BoardConfig>(
      varnix::sim_board_rows(), "", [](Options& options) -> BoardConfig& { return options.board; });
  rows.insert(rows.end(), board.begin(), board.end());
  // A pseudo-terminal has no status lines to show the lid's switch on.
  for (OptionRow<Options>& row : rows) {
    if (row.name == "--lid")
      row.help = {"the fixture's lid: closed, with the board in its",
                  "socket, while FILE exists; open, the board is out",
                  "and answers nothing (the far end of the pty",
                  "cannot see the switch: varnix's own --sim-lid", "shows it on CTS, DSR and DCD)"};
  }
  const OptionRows<Options> own = {
      {"--reset-line",
       "LINE",
       take_reset_line,
       {"refused: a pseudo-terminal has no modem lines",
        "(varnix's own --sim-reset-line has one)"}},
      {"--latency-us",
       "N",
       take_latency_us,
       {"turnaround latency before every byte the board", "sends"}},
      {"--baud",
       "N",
       take_baud,
       {"line rate in bit/s (default 57600); a rate the", "host sets on the terminal is followed"}},
      switch_row("--help", &Options::help, {"this text (also -h)"}),
      switch_row("--version", &Options::version, {"the version, and the commit it was built from"}),
  };
  rows.insert(rows.end(), own.begin(), own.end());
  return rows;
}

}  // namespace

const OptionRows<Options>& option_rows() {
  static const OptionRows<Options> rows = make_rows();
  return rows;
}

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (const std::string& arg : args) {
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    const OptionValue given = varnix::split_option(arg);
    const OptionRow<Options>* row =
        arg.starts_with("--") ? varnix::find_option(option_rows(), given.name) : nullptr;
    if (row == nullptr) {
      error = "unknown option " + arg + " (see --help)";
      return false;
    }
    if (!varnix::take_option(*row, options, given, error)) return false;
  }
  return true;
}

std::string usage_text() {
  return "Usage: varnix-board [OPTIONS]\n"
         "Serves a simulated target board on a pseudo-terminal. The first line of\n"
         "output is the terminal's path; the board runs until SIGTERM, SIGINT or\n"
         "the end of standard input (when that is a pipe or a terminal).\n"
         "\n" +
         varnix::options_help(option_rows(), varnix::help_column);
}

}  // namespace board::pty
