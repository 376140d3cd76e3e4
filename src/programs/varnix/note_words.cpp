#include "programs/varnix/note_words.h"

#include <cstdio>

namespace varnix {

namespace {

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The option's letter as VARNIX reads it: the second character, any case.
char option_letter(const std::string& argument) {
  const char letter = argument.size() > 1 ? argument[1] : '\0';
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// -r's own digits, right after its letter; a file's ",addr" (an absolute
// path may begin with "/r") is no speed.
bool is_speed(const RunNote& note) {
  const std::string& arg = note.argument;
  return (arg.starts_with('-') || arg.starts_with('/')) && option_letter(arg) == 'r' &&
         arg.compare(2, note.text.size(), note.text) == 0;
}

std::string dropped_value_words(const RunNote& note) {
  const std::string& arg = note.argument;
  switch (option_letter(arg)) {
    case 'p':
      if (note.text.starts_with(',')) {
        return arg + ": " + quoted(note.text) +
               " names no interrupt line VARNIX takes (one digit, 3 to 9); it was ignored";
      }
      return arg + ": VARNIX's ports are 1 to 4 and a; the port was left as it was";
    case 'r':
      return arg + ": VARNIX takes speeds from 1 to 57599 bit/s; the option was ignored";
    case 'y':
      return arg + ": the block pause must be 1 ms or more; the option was ignored";
    case 'l':
      return arg + ": VARNIX takes -l0 or -l1; the option was ignored";
    default:
      return arg + ": the value " + quoted(note.text) + " was not taken; it was ignored";
  }
}

std::string input_words(const RunNote& note) {
  const std::string count = std::to_string(note.count);
  switch (note.kind) {
    case NoteKind::HoleData:
      return note.argument + ": data for FFFFh (" + hex(note.value, 2) +
             "h) has no place in the image and is not written";
    case NoteKind::WrappedData:
      return note.argument + ": " + count + (note.count == 1 ? " byte ran" : " bytes ran") +
             " past FFFFh and went on from 0000h, over what lies there";
    case NoteKind::UnwrittenByte:
      return "the byte " + hex(note.value, 2) +
             "h at FFFEh is not written: the write sends that address only inside a block "
             "that begins below it, and none reaches it";
    case NoteKind::UnknownRecord:
      return note.argument + ": " + count + (note.count == 1 ? " record" : " records") +
             " of unknown type (the first, type " + hex(note.value, 2) + "h, on line " +
             std::to_string(note.line) + ") skipped";
    default:
      return note.argument;
  }
}

}  // namespace

std::string note_words(const RunNote& note) {
  switch (note.kind) {
    case NoteKind::InvalidOption:
      return note.argument + " is no option of VARNIX; it was ignored";
    case NoteKind::DroppedValue:
      return dropped_value_words(note);
    case NoteKind::IgnoredText:
      return note.argument + ": " + quoted(note.text) + " is not read by VARNIX; it was ignored";
    case NoteKind::TruncatedValue:
      if (is_speed(note)) {
        return note.argument + ": " + note.text + " does not fit VARNIX's 32 bits; it took " +
               std::to_string(note.value) + " bit/s";
      }
      return note.argument + ": VARNIX keeps 16 bits of " + note.text + ", so it took " +
             std::to_string(note.value) + " (" + hex(note.value, 4) + "h)";
    case NoteKind::HoleData:
    case NoteKind::WrappedData:
    case NoteKind::UnwrittenByte:
    case NoteKind::UnknownRecord:
      return input_words(note);
  }
  return note.argument;
}

std::string strict_command_line_words() {
  return "--strict: VARNIX would not take the command line as written (said above); "
         "nothing was run";
}

std::string strict_input_words() {
  return "--strict: the write would not program the input data as given (said above); "
         "the run stops before the reset box";
}

}  // namespace varnix
