#pragma once
// The host options for what the board holds and where its memory goes:
// --compare, --skip-same, --read-range, --read-file, --read-format,
// --read-skip-ff and --dump-file. What they ask VARNIX's run to do, and the
// combinations that make no sense with VARNIX's own options.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "programs/common/option_table.h"

namespace varnix {

struct MemoryOptions {
  bool compare = false;    // compare the board with the image instead of writing
  bool skip_same = false;  // write only the sectors that differ from the image
  std::uint32_t range_start = 0;
  std::optional<std::uint32_t> range_length;  // the whole space when not given
  std::optional<std::string> read_file;       // "-" (or /dev/stdout): the standard output
  std::optional<std::string> read_format;     // a name of the output table
  bool read_skip_ff = false;
  std::optional<std::string> dump_file;

  // Under its device name too, so that the console moves off it as for "-".
  bool read_to_standard_output() const {
    return read_file && (*read_file == "-" || *read_file == "/dev/stdout");
  }
};

// Their rows, in the order of the help.
OptionRows<MemoryOptions> memory_option_rows();

// 1: `name` is one of these options and its value was taken; 0: it is none
// of them; -1: it is, and `error` says what is wrong with its value.
int take_memory_option(MemoryOptions& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error);

// Once VARNIX's command line is read: empty, or why the options cannot go
// with a read-back (`read_mode`) or a write with or without -d, or with
// another output that goes to the standard output (`standard_output_taken`).
std::string memory_options_conflict(const MemoryOptions& options, bool read_mode,
                                    bool dump_after_write, bool standard_output_taken = false);

struct RunChoices;
// What the run is to follow of them.
void memory_options_choose(const MemoryOptions& options, RunChoices& choices);

// The part of --help about them.
std::string memory_options_help();

}  // namespace varnix
