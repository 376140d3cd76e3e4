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

int take_serial_option(SerialOptions& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error) {
  static constexpr std::string_view names[] = {
      "--serial",         "--serial-state",     "--serial-prefix", "--serial-step",
      "--serial-on-fail", "--serial-overwrite", "--socket"};
  for (std::string_view known : names) {
    if (name == known) return take(options, name, value, error) ? 1 : -1;
  }
  return 0;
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

std::string serial_options_help() {
  return "  --serial=ADDR:FORMAT[:START[-END]]\n"
         "                              give the board a serial number of its own: the\n"
         "                              next number of the range (START default 0, END\n"
         "                              the format's limit) is placed at ADDR (hex) as a\n"
         "                              FILE,ADDR input is, written and checked with the\n"
         "                              rest; FORMAT is le32, be32, le16, be16,\n"
         "                              ascii-dec:N, ascii-hex:N (N digits) or mac; an\n"
         "                              ADDR where the image has data is refused\n"
         "  --serial-state=FILE         the next number, made at START when missing;\n"
         "                              taken under a lock, with a JSON line per\n"
         "                              number in FILE.log\n"
         "  --serial-prefix=TEXT        text before the digits (ascii-dec, ascii-hex)\n"
         "  --serial-step=N             the numbers N apart (default 1)\n"
         "  --serial-on-fail=skip|reuse a board that failed before anything was erased:\n"
         "                              its number is kept out of use (default) or\n"
         "                              given to the next board\n"
         "  --serial-overwrite          the number may replace data of the image\n"
         "  --socket=LABEL              the board's socket, for the serial log\n";
}

}  // namespace varnix
