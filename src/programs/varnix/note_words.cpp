/*
 * Turns what the readers noted about a run into English lines, and only builds them: printing and
 * ending the run are left to the caller. note_words chooses by a note's kind and passes the kinds
 * about input data to input_words and refused option values to dropped_value_words, which chooses
 * again by the option's letter. dropped_host_options works from the host options and the run's
 * plan instead of from notes. The strict lines close a list of such lines.
 */
#include "programs/varnix/note_words.h"

#include <cstdio>

#include "varnix/image/image_output.h"
#include "varnix/serial/serial_port.h"

namespace varnix {

namespace {

// The last speed that settable_speeds lists; the range told for -r ends one below it.
constexpr std::int32_t default_speed = 57600;

// Upper-case and padded with zeros to at least `digits`; a wider value is not cut, so 1FFh with 2
// digits gives "1FF". Eight digits are the most a 32-bit value needs, so the buffer holds them.
std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The option's letter as VARNIX reads it: the second character, any case.
char option_letter(const std::string& argument) {
  // An argument shorter than two characters gives '\0', which matches no option and falls to the
  // general words.
  const char letter = argument.size() > 1 ? argument[1] : '\0';
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// -r's own digits, right after its letter; a file's ",addr" (an absolute
// path may begin with "/r") is no speed.
bool is_speed(const RunNote& note) {
  // The letter is tested before the compare, and an 'r' there means at least two characters, so
  // compare(2, ...) cannot throw. "-r9600" with the text "9600" matches at position 2;
  // "/r/a.hex,1234" with the text "1234" does not, since "/a.h" stands there.
  const std::string& arg = note.argument;
  return (arg.starts_with('-') || arg.starts_with('/')) && option_letter(arg) == 'r' &&
         arg.compare(2, note.text.size(), note.text) == 0;
}

std::string dropped_value_words(const RunNote& note) {
  const std::string& arg = note.argument;
  switch (option_letter(arg)) {
    case 'p':
      // A text that begins with the comma is the interrupt part, as ",2" in "-p1,2"; otherwise the
      // port itself was refused.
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

// The speeds of the port's table that a run can have: those -r takes, and
// the default.
std::string settable_speeds() {
  std::string list;
  for (const BaudEntry& entry : baud_table) {
    // Stopping here counts on the table rising: a settable speed placed after a faster one than
    // the default would be missing from the list.
    if (entry.speed > default_speed) break;
    // The default closes the list, so " or " goes before it and commas before the others: 38400
    // and 57600 alone would read "38400 or 57600".
    if (!list.empty()) list += entry.speed == default_speed ? " or " : ", ";
    list += std::to_string(entry.speed);
  }
  return list;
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
    // The count covers the records skipped under this note, while the type and the line number
    // belong to the first of them.
    case NoteKind::UnknownRecord:
      return note.argument + ": " + count + (note.count == 1 ? " record" : " records") +
             " of unknown type (the first, type " + hex(note.value, 2) + "h, on line " +
             std::to_string(note.line) + ") skipped";
    // note_words sends only the four kinds above; the bare argument keeps a string coming back for
    // the others.
    default:
      return note.argument;
  }
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind is left without words; a value
// outside the cases gets the bare argument.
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
      // The number is shown in decimal and hex: a note for 70000 that holds the value 4464 (70000
      // - 65536) ends in "4464 (1170h)".
      return note.argument + ": VARNIX keeps 16 bits of " + note.text + ", so it took " +
             std::to_string(note.value) + " (" + hex(note.value, 4) + "h)";
    case NoteKind::NoDigit: {
      // The page is read as a signed 16-bit number, so a value of FFFFh is told as page -1.
      const std::string page = std::to_string(static_cast<std::int16_t>(note.value));
      if (note.text.empty())
        return note.argument + ": no digit follows; VARNIX selects page " + page;
      return note.argument + ": " + quoted(note.text) + " is no digit; VARNIX selects page " + page;
    }
    case NoteKind::EmptyValue:
      return note.argument + ": no address follows; VARNIX starts the loader at 0000h";
    case NoteKind::UnsetSpeed:
      return note.argument + ": the port sets only " + settable_speeds() + " bit/s; " +
             std::to_string(note.value) + " cannot be set, and the port will not open";
    case NoteKind::HoleData:
    case NoteKind::WrappedData:
    case NoteKind::UnwrittenByte:
    case NoteKind::UnknownRecord:
      return input_words(note);
  }
  return note.argument;
}

std::vector<std::string> dropped_host_options(const HostOptions& options, const RunPlan& plan) {
  std::vector<std::string> words;
  // Both options below matter only to a run that reads, so a write drops nothing here.
  if (!plan.read_mode) return words;
  if (options.choices.verify)
    words.push_back("--verify checks a write: with -t nothing is written, and nothing is checked");
  const std::string file = plan.output_file.value_or(std::string());
  // value_or returns a new string; the const reference keeps it alive to the end of the function.
  const std::string& forced = options.choices.memory.read_format.value_or(std::string());
  // The formats are compared by address: the test holds only while output_format_for returns the
  // very object that output_format_raw does. Without an output file the name passed is empty.
  if (options.choices.memory.read_skip_ff &&
      &output_format_for(file, forced) == &output_format_raw())
    words.push_back(
        "--read-skip-ff: a raw file holds every byte at its own offset, FFh too; "
        "only a file with addresses (--read-format) can leave them out");
  return words;
}

// "Said above" is true only if the caller logs the single lines first, as NotesSaid does; this
// holds for the other two strict lines as well.
std::string strict_host_options_words() {
  return "--strict: the run would not do what its host options ask (said above); "
         "nothing was run";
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
