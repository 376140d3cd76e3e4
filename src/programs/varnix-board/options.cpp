#include "programs/varnix-board/options.h"

#include <charconv>
#include <string_view>

namespace board::pty {

namespace {

constexpr int highest_baud = 115200;
constexpr int lowest_baud = 2;  // divisor 57600, still inside the UART's 16 bits
constexpr long long highest_latency_us = 10'000'000;
constexpr long long highest_adapter_latency_ms = 1000;

std::optional<long long> whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool parse_one(std::string_view name, std::string_view value, Options& options,
               std::string& error) {
  const auto bad = [&](std::string_view why) {
    error = std::string(name) + ": " + std::string(why);
    return false;
  };
  if (name == "--flash") {
    if (value.empty()) return bad("needs a file name");
    options.flash_file = std::filesystem::path(value);
  } else if (name == "--start") {
    if (value == "rom")
      options.board.start = BoardState::RomLoader;
    else if (value == "loader")
      options.board.start = BoardState::SecondaryLoader;
    else if (value == "app")
      options.board.start = BoardState::App;
    else
      return bad("is rom, loader or app");
  } else if (name == "--reset-line") {
    // The board's line is a pseudo-terminal, which carries no DTR or RTS.
    if (!varnix::platform::parse_modem_wiring(value)) return bad("is dtr, rts, !dtr or !rts");
    return bad(
        "a pseudo-terminal has no modem lines, so nothing can pulse the board's reset "
        "there; the simulated board in varnix itself has one (--sim-reset-line)");
  } else if (name == "--wiring") {
    if (value == "one")
      options.board.wires = LineWires::OneWire;
    else if (value == "two")
      options.board.wires = LineWires::TwoWire;
    else
      return bad("is one or two");
  } else if (name == "--fault") {
    std::string why;
    if (!parse_faults(value, options.board.faults, why)) return bad(why);
  } else if (name == "--latency-us") {
    const auto us = whole_number(value);
    if (!us || *us > highest_latency_us) return bad("needs microseconds from 0 to 10000000");
    options.board.turnaround = *us * 1000;
  } else if (name == "--latency-ms") {
    const auto ms = whole_number(value);
    if (!ms || *ms > highest_adapter_latency_ms) return bad("needs milliseconds from 0 to 1000");
    options.board.adapter_latency = *ms * 1'000'000;
  } else if (name == "--baud") {
    const auto baud = whole_number(value);
    if (!baud || *baud < lowest_baud || *baud > highest_baud) {
      return bad("needs bit/s from 2 to 115200");
    }
    options.baud = static_cast<int>(*baud);
  } else {
    error = "unknown option " + std::string(name) + " (see --help)";
    return false;
  }
  return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string::npos) {
      error = "unknown option " + arg + " (see --help)";
      return false;
    }
    const std::string_view text(arg);
    if (!parse_one(text.substr(0, equals), text.substr(equals + 1), options, error)) return false;
  }
  return true;
}

std::string usage_text() {
  return "Usage: varnix-board [OPTIONS]\n"
         "Serves a simulated target board on a pseudo-terminal. The first line of\n"
         "output is the terminal's path; the board runs until SIGTERM, SIGINT or\n"
         "the end of standard input (when that is a pipe or a terminal).\n"
         "\n"
         "  --flash=FILE          the FLASH (65536 bytes), loaded at the start (all\n"
         "                        FFh when FILE is missing) and saved at the end\n"
         "  --start=rom|loader|app\n"
         "                        waits in its ROM bootstrap loader (default),\n"
         "                        already runs its secondary loader, or runs its\n"
         "                        application (the ROM loader does not answer)\n"
         "  --wiring=one|two      one-wire line with echo (default) or two wires\n"
         "  --reset-line=LINE     refused: a pseudo-terminal has no modem lines\n"
         "                        (varnix's own --sim-reset-line has one)\n"
         "  --baud=N              line rate in bit/s (default 57600); a rate the\n"
         "                        host sets on the terminal is followed\n"
         "  --latency-us=N        turnaround latency before every byte the board sends\n"
         "  --latency-ms=N        a USB adapter's latency timer: bytes to the host,\n"
         "                        echoes included, come in its packets (62 bytes),\n"
         "                        each when the timer runs out or it is full\n"
         "  --fault=NAME[,NAME...]\n" +
         fault_help() + "  --help                this text\n" +
         "  --version             the version, and the commit it was built from\n";
}

}  // namespace board::pty
