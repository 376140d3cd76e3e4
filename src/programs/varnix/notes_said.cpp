/*
 * Logs the run's notes at the stage where they become known, and in strict mode ends the run once
 * its lines are out. A bad plan or command line exits the process at once, while bad input returns
 * false and leaves the stopping to the run. Two flags remember which notes were said, so that
 * run_over tells only the rest.
 */
#include "programs/varnix/notes_said.h"

#include <string>

#include "platform/platform.h"
#include "programs/common/vocabulary.h"
#include "programs/varnix/note_words.h"

namespace varnix {

void NotesSaid::plan_read(const RunPlan& plan) {
  const std::vector<std::string> dropped = dropped_host_options(options_, plan);
  for (const std::string& line : dropped) log_.say(line);
  if (!options_.strict || dropped.empty()) return;
  failure_.host(FailureKind::Option, strict_host_options_words());
  platform::process_exit(exit_refused);
}

void NotesSaid::command_line_read(const RunNotes& notes) {
  command_line_said_ = true;
  say(notes.command_line);
  if (!options_.strict || notes.command_line.empty()) return;
  failure_.host(FailureKind::Option, strict_command_line_words());
  platform::process_exit(exit_refused);
}

bool NotesSaid::input_read(const RunNotes& notes) {
  // Set even when there are no notes or the run is about to fail, so that run_over does not repeat
  // them.
  input_said_ = true;
  say(notes.input);
  if (!options_.strict || notes.input.empty()) return true;
  failure_.host(FailureKind::Input, strict_input_words());
  failure_.console_says = false;
  return false;
}

void NotesSaid::run_over(const RunOutcome& result) {
  if (!command_line_said_) say(result.notes.command_line);
  if (!input_said_) say(result.notes.input);
}

void NotesSaid::say(const std::vector<RunNote>& notes) {
  for (const RunNote& note : notes) log_.say(note_words(note));
}

}  // namespace varnix
