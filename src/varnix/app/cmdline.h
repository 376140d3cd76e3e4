#pragma once
// The command line: options and input files into Settings and the
// InputFileList, the usage text and the banner lines.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varnix {

// The two values of the command line that the run sequence holds itself.
struct RunValues {
  std::int16_t irq = -1;      // -1: the port's own interrupt line
  std::int16_t quiet = 0;     // -q: no end beeps
  std::string missing_input;  // the input file that ended the run by not being there

  bool operator==(const RunValues&) const = default;
};

// The test of whether a file of that name exists, as the command line makes it.
using FileExists = std::function<bool(std::string_view)>;

// Whether an argument is an option rather than an input file: it begins with
// "-" or "/". On a host whose own paths begin with "/", an argument that
// begins with "/" and holds a second "/" (before its ",addr"), or names an
// existing file, is an input file; "/s" with the path of an existing loader
// file stays the option.
bool argument_is_option(std::string_view arg, bool slash_paths, const FileExists& exists);

// Reads argv[1..argc-1] left to right into `settings`, `input_files` and `run`.
// Ends the process (exit code 1) on -h and on a missing input or loader file.
void parse_command_line(int argc, const char* const* argv, RunValues& run);
// The first banner line and the usage text, whatever `verbose` is.
void print_usage();
// "  Загрузчик bootstrap KVX v%0.2f (B)", printed by the run sequence.
void print_second_banner();

}  // namespace varnix
