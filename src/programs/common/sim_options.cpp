/*
 * Defines the command line rows for a simulated board and the functions that put their values into
 * a BoardConfig. Each row joins a name, a value's placeholder, help text and one taking function.
 * The option table calls that function with the option as it was given, and the function either
 * changes the config or refuses with a reason that bears the given name. Since the name comes from
 * the caller, one set of rows serves programs that spell the options differently.
 */
#include "programs/common/sim_options.h"

#include <charconv>
#include <filesystem>

#include "platform/types/modem_line.h"

namespace varnix {

namespace {

using board::BoardConfig;

// given.text is read without a test, here and in the other functions that use a value, so a row
// with a placeholder must reach its function with a value present.
bool take_start(BoardConfig& board, const OptionValue& given, std::string& error) {
  const std::string_view value = *given.text;
  if (value == "rom") {
    board.start = board::BoardState::RomLoader;
  } else if (value == "loader") {
    board.start = board::BoardState::SecondaryLoader;
  } else if (value == "app") {
    board.start = board::BoardState::App;
  } else {
    return refuse_option(given.name,
                         "expected rom, loader or app, not '" + std::string(value) + "'", error);
  }
  return true;
}

bool take_wiring(BoardConfig& board, const OptionValue& given, std::string& error) {
  const std::string_view value = *given.text;
  if (value == "one") {
    board.wires = board::LineWires::OneWire;
  } else if (value == "two") {
    board.wires = board::LineWires::TwoWire;
  } else {
    return refuse_option(given.name, "expected one or two, not '" + std::string(value) + "'",
                         error);
  }
  return true;
}

// The parser's reason goes into a text of its own first, so that refuse_option can put the
// option's name to it.
bool take_faults(BoardConfig& board, const OptionValue& given, std::string& error) {
  std::string why;
  if (board::parse_faults(*given.text, board.faults, why)) return true;
  return refuse_option(given.name, why, error);
}

bool take_latency(BoardConfig& board, const OptionValue& given, std::string& error) {
  const auto ms = milliseconds(*given.text, 0, highest_adapter_latency_ms);
  if (!ms) {
    return refuse_option(given.name,
                         "expected milliseconds from 0 to " +
                             std::to_string(highest_adapter_latency_ms) + ", not '" +
                             std::string(*given.text) + "'",
                         error);
  }
  // Milliseconds become nanoseconds: 16 gives 16,000,000. The highest value, 1000, gives
  // 1,000,000,000, which still fits a long of 32 bits; a higher limit would have to mind that.
  board.adapter_latency = *ms * 1'000'000;
  return true;
}

bool take_reset_line(BoardConfig& board, const OptionValue& given, std::string& error) {
  const auto wired = platform::parse_modem_wiring(*given.text);
  if (!wired) {
    return refuse_option(given.name,
                         "expected dtr, rts, !dtr or !rts, not '" + std::string(*given.text) + "'",
                         error);
  }
  board.reset_line = *wired;
  return true;
}

bool take_lid(BoardConfig& board, const OptionValue& given, std::string&) {
  board.lid_file = std::filesystem::path(std::string(*given.text));
  return true;
}

// The row has an empty placeholder, so there is no value to look at and given.text must not be
// read here.
bool take_new_board(BoardConfig& board, const OptionValue&, std::string&) {
  board.new_board = true;
  return true;
}

}  // namespace

// The text must be used up to its end, so "10ms" and an empty text give none. A number too large
// for a long is reported by from_chars and gives none as well, and a minus sign is read but then
// meets `lowest`.
std::optional<long> milliseconds(std::string_view text, long lowest, long highest) {
  long ms = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (failure != std::errc{} || end != text.data() + text.size() || ms < lowest || ms > highest)
    return std::nullopt;
  return ms;
}

OptionRows<BoardConfig> sim_board_rows() {
  // This row is built apart from the list because its help is asked of the board at run time and
  // its repeatable mark is set afterwards.
  OptionRow<BoardConfig> faults{
      "--fault", "NAME[,NAME...]", take_faults, {"faults of the simulated board:"}};
  faults.after = board::fault_help();
  // The next row's help has to begin on a line of its own, whether or not the fault list ends with
  // one.
  if (!faults.after.ends_with('\n')) faults.after += '\n';
  // Each --fault adds its faults to those named before.
  faults.repeatable = true;
  return {
      {"--start",
       "rom|loader|app",
       take_start,
       {"the board waits in its ROM bootstrap loader",
        "(default), already runs its secondary loader,",
        "or runs its application (no loader answers)"}},
      {"--wiring", "one|two", take_wiring, {"one-wire line with echo (default) or two wires"}},
      faults,
      {"--latency-ms",
       "N",
       take_latency,
       {"a USB-serial adapter before the simulated board:",
        "what the board sends, echoes included, reaches",
        "the PC in packets when its latency timer (N ms)",
        "runs out or 62 bytes are in (0: none, default)"}},
      {"--lid",
       "FILE",
       take_lid,
       {"the fixture's lid: closed, with the board in its",
        "socket, while FILE exists; open, the board is out",
        "and answers nothing. CTS, DSR and DCD are",
        "asserted while it is closed (RI never). Without", "it the lid is always closed"}},
      {"--new-board",
       "",
       take_new_board,
       {"each time the lid opens a new board comes: its", "FLASH is erased to FFh"}},
  };
}

// Kept out of sim_board_rows so that a program whose line has no modem lines can leave it out.
OptionRow<BoardConfig> sim_reset_line_row() {
  return {"--reset-line",
          "LINE",
          take_reset_line,
          {"the board's reset pin is wired to LINE (dtr, rts,",
           "!dtr, !rts, as for --reset); a pulse of 1 ms or",
           "more resets it: into its ROM loader, or into the",
           "application once its FLASH was written"}};
}

std::vector<std::string> sim_flash_help() {
  return {"the simulated board's FLASH (65536 bytes), loaded",
          "at the start (all FFh when FILE is missing) and", "saved at the end"};
}

}  // namespace varnix
