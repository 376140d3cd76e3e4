#include "programs/common/serial_options.h"

#include <charconv>

namespace varnix {
namespace {

bool fail(std::string& error, std::string_view option, std::string_view why) {
  error = std::string(option) + ": " + std::string(why);
  return false;
}

bool need_value(std::string& error, std::string_view option,
                const std::optional<std::string_view>& value) {
  if (value && !value->empty()) return true;
  return fail(error, option, "needs a value (" + std::string(option) + "=...)");
}

bool take(SerialOptions& options, std::string_view name,
          const std::optional<std::string_view>& value, std::string& error) {
  if (name == "--serial-overwrite") {
    if (value) return fail(error, name, "takes no value");
    options.overwrite = true;
    return true;
  }
  if (!need_value(error, name, value)) return false;
  if (name == "--serial") {
    SerialSpec spec;
    if (!parse_serial_option(*value, spec, error)) return false;
    options.spec = spec;
  } else if (name == "--serial-state") {
    options.state = std::filesystem::path(std::string(*value));
  } else if (name == "--serial-prefix") {
    options.prefix = std::string(*value);
  } else if (name == "--serial-step") {
    std::uint64_t step = 0;
    const auto [end, failure] = std::from_chars(value->data(), value->data() + value->size(), step);
    if (failure != std::errc{} || end != value->data() + value->size() || step == 0)
      return fail(error, name,
                  "expected a whole number from 1 on, not '" + std::string(*value) + "'");
    options.step = step;
  } else if (name == "--serial-on-fail") {
    if (*value != "reuse" && *value != "skip")
      return fail(error, name, "expected reuse or skip, not '" + std::string(*value) + "'");
    options.on_fail = *value == "reuse" ? SerialOnFail::Reuse : SerialOnFail::Skip;
  } else {
    options.socket = std::string(*value);
  }
  return true;
}

}  // namespace

OptionRows<SerialOptions> serial_option_rows() {
  const auto row = [](std::string name, std::string value, std::vector<std::string> help) {
    return OptionRow<SerialOptions>{
        std::move(name), std::move(value),
        [](SerialOptions& options, const OptionValue& given, std::string& error) {
          return take(options, given.name, given.text, error);
        },
        std::move(help)};
  };
  OptionRow<SerialOptions> socket =
      row("--socket", "LABEL", {"the board's socket, for the serial log"});
  socket.gang = GangUse::PerBoard;
  socket.refusal = "the gang names each board's socket itself";
  return {
      row("--serial", "ADDR:FORMAT[:START[-END]]",
          {"give the board a serial number of its own: the",
           "next number of the range (START default 0, END",
           "the format's limit) is placed at ADDR (hex) as a",
           "FILE,ADDR input is, written and checked with the",
           "rest; FORMAT is le32, be32, le16, be16,",
           "ascii-dec:N, ascii-hex:N (N digits) or mac; an",
           "ADDR where the image has data is refused"}),
      row("--serial-state", "FILE",
          {"the next number, made at START when missing;",
           "taken under a lock, with a JSON line per", "number in FILE.log"}),
      row("--serial-prefix", "TEXT", {"text before the digits (ascii-dec, ascii-hex)"}),
      row("--serial-step", "N", {"the numbers N apart (default 1)"}),
      row("--serial-on-fail", "skip|reuse",
          {"a board that failed before anything was erased:",
           "its number is kept out of use (default) or", "given to the next board"}),
      row("--serial-overwrite", "", {"the number may replace data of the image"}),
      socket,
  };
}

int take_serial_option(SerialOptions& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error) {
  const OptionRows<SerialOptions> rows = serial_option_rows();
  const OptionRow<SerialOptions>* row = find_option(rows, name);
  if (row == nullptr) return 0;
  return take_option(*row, options, {name, value}, error) ? 1 : -1;
}

bool serial_options_finish(SerialOptions& options, bool compare, std::string& error) {
  if (!options.spec) {
    const bool others =
        options.state || options.prefix || options.step || options.on_fail || options.overwrite;
    if (others) return fail(error, "--serial-state", "needs --serial=ADDR:FORMAT");
    return true;
  }
  if (!options.state)
    return fail(error, "--serial",
                "needs --serial-state=FILE, which keeps the next number so that none is "
                "given twice");
  if (compare)
    return fail(error, "--serial", "a compare writes nothing, so no number can be given");
  SerialSpec& spec = *options.spec;
  if (options.prefix) spec.prefix = *options.prefix;
  if (options.step) spec.step = *options.step;
  if (options.on_fail) spec.on_fail = *options.on_fail;
  spec.overwrite = options.overwrite;
  if (const std::string why = serial_spec_check(spec); !why.empty())
    return fail(error, "--serial", why);
  return true;
}

std::string serial_options_help() { return options_help(serial_option_rows(), help_column); }

}  // namespace varnix
