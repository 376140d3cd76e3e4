#pragma once
// How a run ended, in the words of its record and of stderr: the console's
// lines that tell of a failure, a signal's name, where the run was.

#include <optional>
#include <string>
#include <vector>

namespace varnix {

// The console's lines that tell of a failure, in the order printed.
std::vector<std::string> console_error_lines(const std::vector<std::string>& printed);

// "SIGTERM" for a signal number; "signal N" for one without a name here.
std::string signal_abbreviation(int number);
// Where a run was when it was stopped, for "ended by SIGTERM during the
// write": the phase under way, or none before the first.
std::string phase_words(const std::optional<std::string>& phase, bool read_mode);

}  // namespace varnix
