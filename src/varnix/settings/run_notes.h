#pragma once
// What VARNIX's readers took otherwise than it was written: an option that
// names nothing, a value that was not taken, input data that the write cannot
// program. The readers behave as they always did and only note it here; the
// host decides what to say about it and whether the run goes on.

#include <cstdint>
#include <string>
#include <vector>

namespace varnix {

enum class NoteKind {
  // The command line.
  InvalidOption,   // a letter that names no option ("-v"); argument is the whole
  DroppedValue,    // an option's value that was not taken ("-r115200", "-p5", "-l2")
  IgnoredText,     // text after an option or its value that was not read ("-debug")
  TruncatedValue,  // a number kept in 16 bits ("-o1F400" gives F400h)
  NoDigit,         // -g without a digit after it: the page is that character less '0'
  EmptyValue,      // -o without an address: the loader starts at 0000h
  UnsetSpeed,      // a speed that the command line takes and the port cannot set
  // The input data.
  HoleData,       // data for FFFFh, which has no byte in the image
  WrappedData,    // data that ran past FFFFh and went on from 0000h
  UnwrittenByte,  // a byte at FFFEh that no block of the write reaches
  UnknownRecord,  // Intel HEX records of a type that is not defined
};

struct RunNote {
  NoteKind kind = NoteKind::InvalidOption;
  std::string argument;     // the whole argument, or the input file's name
  std::string text;         // the part of the argument that was dropped or not read
  std::uint32_t count = 0;  // bytes (hole, wrapped) or records (unknown type)
  std::uint32_t value = 0;  // the value kept, the byte, or the first unknown type
  std::uint32_t line = 0;   // the line of the first unknown record

  bool operator==(const RunNote&) const = default;
};

struct RunNotes {
  std::vector<RunNote> command_line;
  std::vector<RunNote> input;
};
extern RunNotes run_notes;

void note_command_line(RunNote note);
void note_input(RunNote note);

}  // namespace varnix
