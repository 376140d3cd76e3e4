#pragma once
// The host's words for what VARNIX's command line and input readers took
// otherwise than written (run_notes), one English line each, and the rule of
// strict mode: such a run does not go on.

#include <string>
#include <vector>

#include "programs/common/host_options.h"
#include "varnix/app/run.h"
#include "varnix/settings/run_notes.h"

namespace varnix {

// One line without "varnix: ", e.g. "-v is no option of VARNIX; it was ignored".
std::string note_words(const RunNote& note);

// Host options that the run, as the command line made it, does not follow:
// one line each, as note_words says them.
std::vector<std::string> dropped_host_options(const HostOptions& options, const RunPlan& plan);
std::string strict_host_options_words();

// What strict mode says when it stops the run, after the notes' own lines.
std::string strict_command_line_words();
std::string strict_input_words();

}  // namespace varnix
