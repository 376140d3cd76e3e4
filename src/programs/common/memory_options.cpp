#include "programs/common/memory_options.h"

#include <charconv>

#include "varnix/app/run.h"
#include "varnix/image/image_output.h"

namespace varnix {

namespace {

constexpr std::uint32_t address_space_bytes = 0x10000;
constexpr std::string_view standard_output_name = "-";

// Hexadecimal, with or without the 0x that other flashers take.
std::optional<std::uint32_t> hex_number(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::uint32_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || failure != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// START:LENGTH, both hexadecimal, inside 0000h..FFFFh.
bool take_range(MemoryOptions& options, std::string_view value, std::string& error) {
  const auto colon = value.find(':');
  const auto start = hex_number(value.substr(0, colon));
  const auto length =
      colon == std::string_view::npos ? std::nullopt : hex_number(value.substr(colon + 1));
  if (!start || !length) {
    error =
        "--read-range: expected START:LENGTH in hexadecimal (e.g. 8000:4000 or 0x8000:0x4000), not "
        "'" +
        std::string(value) + "'";
    return false;
  }
  if (*start >= address_space_bytes || *length == 0 || *length > address_space_bytes - *start) {
    error = "--read-range=" + std::string(value) +
            ": the range must lie in 0000..FFFF and hold at least one byte";
    return false;
  }
  options.range_start = *start;
  options.range_length = *length;
  return true;
}

bool take_name(std::optional<std::string>& target, std::string_view name,
               const std::optional<std::string_view>& value, std::string& error) {
  if (!value || value->empty()) {
    error = std::string(name) + ": needs a value (" + std::string(name) + "=...)";
    return false;
  }
  target = std::string(*value);
  return true;
}

bool take_flag(bool& target, std::string_view name, const std::optional<std::string_view>& value,
               std::string& error) {
  if (value) {
    error = std::string(name) + ": takes no value";
    return false;
  }
  target = true;
  return true;
}

bool take_format(MemoryOptions& options, std::string_view name,
                 const std::optional<std::string_view>& value, std::string& error) {
  if (!take_name(options.read_format, name, value, error)) return false;
  if (output_format_named(*options.read_format) != nullptr) return true;
  error = std::string(name) + ": expected " + output_format_names() + ", not '" +
          *options.read_format + "'";
  return false;
}

}  // namespace

int take_memory_option(MemoryOptions& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error) {
  bool taken = false;
  if (name == "--compare") {
    taken = take_flag(options.compare, name, value, error);
  } else if (name == "--skip-same") {
    taken = take_flag(options.skip_same, name, value, error);
  } else if (name == "--read-range") {
    std::optional<std::string> text;
    taken = take_name(text, name, value, error) && take_range(options, *text, error);
  } else if (name == "--read-file") {
    taken = take_name(options.read_file, name, value, error);
  } else if (name == "--read-format") {
    taken = take_format(options, name, value, error);
  } else if (name == "--read-skip-ff") {
    taken = take_flag(options.read_skip_ff, name, value, error);
  } else if (name == "--dump-file") {
    taken = take_name(options.dump_file, name, value, error);
  } else {
    return 0;
  }
  return taken ? 1 : -1;
}

std::string memory_options_conflict(const MemoryOptions& options, bool read_mode,
                                    bool dump_after_write, bool standard_output_taken) {
  if (options.compare && options.skip_same)
    return "--compare writes nothing and --skip-same writes what differs: give one of them";
  if (read_mode) {
    if (options.compare) return "--compare compares the input files with the board: not with -t";
    if (options.skip_same) return "--skip-same is for a write: not with -t";
    if (options.dump_file) return "--dump-file names the dump of -d: with -t, say --read-file";
    if (options.read_to_standard_output() && standard_output_taken)
      return "--read-file=- and --report=- both go to the standard output: name a file for one";
    return {};
  }
  if (options.range_length) return "--read-range is for the read-back (-t)";
  if (options.read_file) return "--read-file is for the read-back (-t); the dump's is --dump-file";
  if (options.read_format) return "--read-format is for the read-back (-t)";
  if (options.dump_file && !dump_after_write) return "--dump-file names the dump of -d: add -d";
  if (options.dump_file && *options.dump_file == standard_output_name)
    return "--dump-file=-: only the read-back (--read-file=-) goes to the standard output";
  return {};
}

void memory_options_choose(const MemoryOptions& options, RunChoices& choices) {
  choices.compare = options.compare;
  choices.skip_same = options.skip_same;
  choices.read_start = options.range_start;
  choices.read_length = options.range_length.value_or(address_space_bytes);
  choices.read_file = options.read_file;
  choices.read_to_standard_output = options.read_to_standard_output();
  choices.dump_file = options.dump_file;
  choices.read_format = options.read_format.value_or(std::string());
  choices.skip_erased = options.read_skip_ff;
}

std::string memory_options_help() {
  constexpr std::size_t help_column = 30;
  const std::string format_option = "  --read-format=" + output_format_names() + " ";
  return "  --compare                   read the board and compare it with the input\n"
         "                              files' image instead of writing (the stretches\n"
         "                              a write would write); a difference: exit code 1\n"
         "  --skip-same                 compare first, then erase and write only the\n"
         "                              16 KiB sectors that differ; a board that holds\n"
         "                              the image already is not touched\n"
         "  --read-range=START:LENGTH   with -t: read only LENGTH bytes from START\n"
         "                              (both hexadecimal, e.g. 8000:4000 or\n"
         "                              0x8000:0x4000)\n"
         "  --read-file=NAME            with -t: the file to read into (default\n"
         "                              NAME.dmp, flash.dmp); '-': the standard output,\n"
         "                              and the console goes to stderr\n" +
         format_option + std::string(help_column - format_option.size(), ' ') +
         "the read-back's format whatever its name (by\n"
         "                              default .hex and .ihx names get Intel HEX,\n"
         "                              any other name the raw bytes)\n"
         "  --read-skip-ff              leave runs of FFh out of an Intel HEX file\n"
         "                              (the read-back's and the dump's)\n"
         "  --dump-file=NAME            with -d: the dump's file (and so its format)\n";
}

}  // namespace varnix
