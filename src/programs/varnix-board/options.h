#pragma once
// The command line of varnix-board.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "programs/common/option_table.h"

namespace board::pty {

struct Options {
  std::optional<std::filesystem::path> flash_file;
  BoardConfig board;
  int baud = 57600;
  bool help = false;
  bool version = false;
};

// Every option, in the order of --help.
const varnix::OptionRows<Options>& option_rows();

// false with the reason in `error` on a bad option or value.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage_text();

}  // namespace board::pty
