/*
 * Appends each note to one of two process-wide lists, in order of arrival.
 */
#include "varnix/settings/run_notes.h"

#include <utility>

namespace varnix {

RunNotes run_notes;

void note_command_line(RunNote note) { run_notes.command_line.push_back(std::move(note)); }
void note_input(RunNote note) { run_notes.input.push_back(std::move(note)); }

}  // namespace varnix
