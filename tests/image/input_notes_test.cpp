// What the readers note of data that the write cannot program as the file
// gives it: data for FFFFh, data that ran past FFFFh, HEX records of a type
// that is not defined. The image is the same with and without a note.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/image/image_fixture.h"
#include "varnix/settings/run_notes.h"

namespace varnix {

void PrintTo(const RunNote& n, std::ostream* os) {
  *os << "{kind " << static_cast<int>(n.kind) << " '" << n.argument << "' count " << n.count
      << " value " << n.value << " line " << n.line << "}";
}

namespace test {
namespace {

struct InputCase {
  std::string name;
  std::string file;     // its name: HEX in it makes it an Intel HEX file
  std::string content;  // the file's bytes
  std::uint16_t address = 0x8000;
  std::vector<RunNote> notes;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputNotes : public ImageTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputNotes, SayWhatTheWriteCannotProgram) {
  const InputCase& c = GetParam();
  write_file(c.file, c.content);
  const bool hex = c.file.find("HEX") != std::string::npos;
  ASSERT_EQ(hex ? image_load_hex(c.file.c_str()) : image_load_binary(c.file.c_str(), c.address), 0)
      << screen();
  EXPECT_EQ(run_notes.input, c.notes);
  EXPECT_TRUE(run_notes.command_line.empty());
}

std::string bytes(std::size_t count, char first) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += static_cast<char>(static_cast<std::size_t>(first) + i);
  return text;
}

RunNote in(NoteKind kind, std::uint32_t count, std::uint32_t value = 0, std::uint32_t line = 0) {
  return {kind, "F", {}, count, value, line};
}

RunNote hex_note(NoteKind kind, std::uint32_t count, std::uint32_t value = 0,
                 std::uint32_t line = 0) {
  return {kind, "F.HEX", {}, count, value, line};
}

using K = NoteKind;

INSTANTIATE_TEST_SUITE_P(
    Files, InputNotes,
    ::testing::Values(
        // 32 bytes at FFF0h: byte 15 falls on FFFFh, 16 to 31 go on at 0000h.
        InputCase{"binary_across_the_top",
                  "F",
                  bytes(32, 'a'),
                  0xFFF0,
                  {in(K::HoleData, 1, 'a' + 15), in(K::WrappedData, 16)}},
        InputCase{"binary_ending_on_the_hole",
                  "F",
                  bytes(16, 'a'),
                  0xFFF0,
                  {in(K::HoleData, 1, 'a' + 15)}},
        InputCase{"binary_with_ff_on_the_hole", "F", std::string(15, 'a') + "\xFF", 0xFFF0, {}},
        InputCase{"binary_below_the_top", "F", bytes(15, 'a'), 0xFFF0, {}},
        InputCase{"binary_of_64_kib_from_1",
                  "F",
                  std::string(65536, 'a'),
                  0x0001,
                  {in(K::HoleData, 1, 'a'), in(K::WrappedData, 1)}},
        InputCase{"hex_record_across_the_top",
                  "F.HEX",
                  ":04FFFE001122334455\n:00000001FF\n",
                  0,
                  {hex_note(K::HoleData, 1, 0x22), hex_note(K::WrappedData, 2)}},
        InputCase{"hex_byte_on_the_hole",
                  "F.HEX",
                  ":01FFFF0034CD\n:00000001FF\n",
                  0,
                  {hex_note(K::HoleData, 1, 0x34)}},
        InputCase{"hex_unknown_types",
                  "F.HEX",
                  ":0100000011EE\n:0100000711E7\n:0100000911E5\n:00000001FF\n",
                  0,
                  {hex_note(K::UnknownRecord, 2, 0x07, 2)}},
        InputCase{"hex_defined_types",
                  "F.HEX",
                  ":020000040000FA\n:020000020000FC\n:040000030000F00009\n"
                  ":0400000500000000F7\n:0100000011EE\n:00000001FF\n",
                  0,
                  {}}),
    [](const ::testing::TestParamInfo<InputCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace test
}  // namespace varnix
