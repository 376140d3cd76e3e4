#pragma once
// The host's words for what VARNIX's command line and input readers took
// otherwise than written (run_notes), one English line each, and the rule of
// strict mode: such a run does not go on.

#include <string>
#include <vector>

#include "varnix/settings/run_notes.h"

namespace varnix {

// One line without "varnix: ", e.g. "-v is no option of VARNIX; it was ignored".
std::string note_words(const RunNote& note);

// What strict mode says when it stops the run, after the notes' own lines.
std::string strict_command_line_words();
std::string strict_input_words();

}  // namespace varnix
