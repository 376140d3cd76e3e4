#pragma once
// The simulated board's options, one set of rows for both programs that
// start it: varnix names them --sim-start, --sim-wiring, ... and
// varnix-board --start, --wiring, ...

#include <string>

#include "board/board.h"
#include "programs/common/option_table.h"

namespace varnix {

// The highest latency timer of a USB-serial adapter before the board.
constexpr long highest_adapter_latency_ms = 1000;

// --start, --wiring, --fault, --latency-ms, --lid and --new-board, in the
// order of the help.
OptionRows<board::BoardConfig> sim_board_rows();

// --reset-line, for a board whose line carries the modem lines.
OptionRow<board::BoardConfig> sim_reset_line_row();

// The help's words for the board's FLASH file.
std::vector<std::string> sim_flash_help();

// Whole milliseconds from `lowest` to `highest`, or none.
std::optional<long> milliseconds(std::string_view text, long lowest, long highest);

}  // namespace varnix
