#pragma once
// The host options for a board's own serial number: --serial, --serial-state,
// --serial-prefix, --serial-step, --serial-on-fail, --serial-overwrite, and
// --socket, which names the board's place in a gang for the serial log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "programs/common/option_table.h"
#include "programs/common/serial_number.h"

namespace varnix {

struct SerialOptions {
  std::optional<SerialSpec> spec;              // --serial, with the others put on it
  std::optional<std::filesystem::path> state;  // --serial-state
  std::optional<std::string> prefix;
  std::optional<std::uint64_t> step;
  std::optional<SerialOnFail> on_fail;
  bool overwrite = false;
  std::optional<std::string> socket;  // --socket
};

// Their rows, in the order of the help.
OptionRows<SerialOptions> serial_option_rows();

// 1: `name` is one of these options and its value was taken; 0: it is none
// of them; -1: it is, and `error` says what is wrong with its value.
int take_serial_option(SerialOptions& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error);

// Once every option is read: the prefix, step and rules put on the numbering, and
// the combinations checked (--serial needs --serial-state, and the others
// need --serial). false with the reason in `error`.
bool serial_options_finish(SerialOptions& options, bool compare, std::string& error);

// The part of --help about them.
std::string serial_options_help();

}  // namespace varnix
