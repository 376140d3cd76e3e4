#include "programs/common/memory_options.h"

#include <charconv>

#include "varnix/image/image_output.h"

namespace varnix {

namespace {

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
bool take_range(MemoryChoices& options, std::string_view value, std::string& error) {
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

bool take_format(MemoryChoices& options, const OptionValue& given, std::string& error) {
  if (output_format_named(*given.text) == nullptr) {
    return refuse_option(
        given.name,
        "expected " + output_format_names() + ", not '" + std::string(*given.text) + "'", error);
  }
  options.read_format = std::string(*given.text);
  return true;
}

// A switch that sets `field`.
OptionRow<MemoryChoices> switch_row(std::string name, bool MemoryChoices::*field,
                                    std::vector<std::string> help) {
  return {std::move(name), "",
          [field](MemoryChoices& options, const OptionValue&, std::string&) {
            options.*field = true;
            return true;
          },
          std::move(help)};
}

// An option whose value is a name, kept in `field`.
OptionRow<MemoryChoices> name_row(std::string name,
                                  std::optional<std::string> MemoryChoices::*field,
                                  std::vector<std::string> help) {
  return {std::move(name), "NAME",
          [field](MemoryChoices& options, const OptionValue& given, std::string&) {
            options.*field = std::string(*given.text);
            return true;
          },
          std::move(help)};
}

OptionRow<MemoryChoices> refused_by_a_gang(OptionRow<MemoryChoices> row, std::string why) {
  row.gang = GangUse::Refuse;
  row.refusal = std::move(why);
  return row;
}

}  // namespace

OptionRows<MemoryChoices> memory_option_rows() {
  const std::string read_back = "is for a read-back (-t); a gang programs boards";
  OptionRow<MemoryChoices> compare =
      switch_row("--compare", &MemoryChoices::compare,
                 {"read the board and compare it with the input",
                  "files' image instead of writing (the stretches",
                  "a write would write); a difference: exit code 1"});
  compare.gang = GangUse::Keep;
  return {
      compare,
      switch_row(
          "--skip-same", &MemoryChoices::skip_same,
          {"compare first, then erase and write only the",
           "16 KiB sectors that differ; a board that holds", "the image already is not touched"}),
      refused_by_a_gang({"--read-range",
                         "START:LENGTH",
                         [](MemoryChoices& options, const OptionValue& given, std::string& error) {
                           return take_range(options, *given.text, error);
                         },
                         {"with -t: read only LENGTH bytes from START",
                          "(both hexadecimal, e.g. 8000:4000 or", "0x8000:0x4000)"}},
                        read_back),
      refused_by_a_gang(name_row("--read-file", &MemoryChoices::read_file,
                                 {"with -t: the file to read into (default",
                                  "NAME.dmp, flash.dmp); '-': the standard output,",
                                  "and the console goes to stderr"}),
                        read_back),
      refused_by_a_gang(
          {"--read-format",
           output_format_names(),
           take_format,
           {"the read-back's format whatever its name (by",
            "default .hex and .ihx names get Intel HEX,", "any other name the raw bytes)"}},
          read_back),
      switch_row(
          "--read-skip-ff", &MemoryChoices::read_skip_ff,
          {"leave runs of FFh out of an Intel HEX file", "(the read-back's and the dump's)"}),
      refused_by_a_gang(name_row("--dump-file", &MemoryChoices::dump_file,
                                 {"with -d: the dump's file (and so its format)"}),
                        "would be one file for every board; run varnix for one board"),
  };
}

int take_memory_option(MemoryChoices& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error) {
  const OptionRows<MemoryChoices> rows = memory_option_rows();
  const OptionRow<MemoryChoices>* row = find_option(rows, name);
  if (row == nullptr) return 0;
  return take_option(*row, options, {name, value}, error) ? 1 : -1;
}

std::string memory_options_conflict(const MemoryChoices& options, bool read_mode,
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

std::string memory_options_help() { return options_help(memory_option_rows(), help_column); }

}  // namespace varnix
