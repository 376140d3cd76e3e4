#pragma once
// The host options for what the board holds and where its memory goes:
// --compare, --skip-same, --read-range, --read-file, --read-format,
// --read-skip-ff and --dump-file, read into the run's MemoryChoices
// (run_choices.h), and the combinations that make no sense with VARNIX's own
// options.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "programs/common/option_table.h"
#include "varnix/settings/run_choices.h"

namespace varnix {

// Their rows, in the order of the help.
OptionRows<MemoryChoices> memory_option_rows();

// 1: `name` is one of these options and its value was taken; 0: it is none
// of them; -1: it is, and `error` says what is wrong with its value.
int take_memory_option(MemoryChoices& options, std::string_view name,
                       const std::optional<std::string_view>& value, std::string& error);

// Once VARNIX's command line is read: empty, or why the options cannot go
// with a read-back (`read_mode`) or a write with or without -d, or with
// another output that goes to the standard output (`standard_output_taken`).
std::string memory_options_conflict(const MemoryChoices& options, bool read_mode,
                                    bool dump_after_write, bool standard_output_taken = false);

// The part of --help about them.
std::string memory_options_help();

}  // namespace varnix
