// The output formats: which file gets which, what a HEX file holds, and that
// VARNIX's own HEX reader takes a written file back as the same image.

#include <cctype>
#include <fstream>
#include <sstream>

#include "image_fixture.h"
#include "varnix/image/image_output.h"

namespace varnix::test {
namespace {

// Adds writing to the image fixture, so a derived test can write a file and load it again in the
// same temporary directory.
class ImageOutput : public ImageTest {
 protected:
  // The stretch written into `name` through the format's writer.
  bool write_out(std::string_view name, const OutputFormat& format, const Bytes& bytes,
                 std::uint32_t address, bool skip_erased = false) const {
    platform::OutputFile file(name);
    const OutputStretch stretch{bytes.data(), address, static_cast<std::uint32_t>(bytes.size())};
    // The order matters: commit is reached only after the file opened and the writer succeeded,
    // and true means that all three steps worked.
    return file.is_open() && format.write(file, stretch, OutputStyle{skip_erased}) && file.commit();
  }

  std::string text_of(std::string_view name) const {
    // Binary mode keeps the CR LF pairs as they are in the file, so the tests can check the line
    // ends.
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The result is dereferenced unchecked, so the format table must have an entry named "hex".
  static const OutputFormat& hex() { return *output_format_named("hex"); }
};

struct NameCase {
  const char* file;
  // An empty string leaves the choice to the file name; otherwise this format wins, even over a
  // .hex ending.
  const char* forced;
  const char* format;
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.file << (*c.forced != 0 ? std::string(" as ") + c.forced : std::string());
}

class FormatByName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FormatByName, PicksTheTablesRow) {
  EXPECT_EQ(output_format_for(GetParam().file, GetParam().forced).name, GetParam().format);
}

// Only the last extension counts, in either case of letters: flash.hex.bak and a bare "hex" both
// give bin. "-" has no extension, so its format is forced.
INSTANTIATE_TEST_SUITE_P(
    Names, FormatByName,
    ::testing::Values(NameCase{"flash.dmp", "", "bin"}, NameCase{"FLASH.HEX", "", "hex"},
                      NameCase{"out/part.ihx", "", "hex"}, NameCase{"part.Hex", "", "hex"},
                      NameCase{"hex", "", "bin"}, NameCase{"flash.hex.bak", "", "bin"},
                      NameCase{"-", "hex", "hex"}, NameCase{"flash.hex", "bin", "bin"},
                      NameCase{"flash.bin", "", "bin"}),
    [](const auto& param) {
      std::string name = std::string(param.param.file) + "_" + param.param.forced;
      for (char& ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
      // The index keeps names unique where replacing punctuation would make two of them equal.
      return name + "_" + std::to_string(param.index);
    });

// 19 bytes make one record of 16 and one of 3 at 8010h. The second record's bytes add up to 267h;
// the low byte 67h needs 99h to reach 100h, so its sum is 99.
TEST_F(ImageOutput, HexHasRecordsOfSixteenBytesWithTheirSumsAndAnEndRecord) {
  const Bytes bytes = {0xC3, 0x05, 0x16, 0x46, 0x87, 0xEA, 0x1E, 0x01, 0x27, 0xA6,
                       0x38, 0xA9, 0xAE, 0x81, 0x63, 0xDC, 0xA6, 0x6E, 0xC0};
  ASSERT_TRUE(write_out("part.hex", hex(), bytes, 0x8000));
  EXPECT_EQ(text_of("part.hex"),
            ":10800000C305164687EA1E0127A638A9AE8163DCA0\r\n"
            ":03801000A66EC099\r\n"
            ":00000001FF\r\n");
}

// The 48 bytes cover three rows of 16 from FFD0h. The first shrinks to offsets 3 to 5 and so
// starts at FFD3h, the second is all FFh and vanishes, and the third keeps only offset 40, at
// FFF8h.
TEST_F(ImageOutput, SkippingFFLeavesOutErasedRecordsAndTheEndsOfOthers) {
  Bytes bytes(48, 0xFF);
  bytes[3] = 0x12;
  // An FFh between two other values stays in the record, because only the ends are trimmed.
  bytes[4] = 0xFF;
  bytes[5] = 0x34;
  bytes[40] = 0x56;
  ASSERT_TRUE(write_out("part.hex", hex(), bytes, 0xFFD0, true));
  EXPECT_EQ(text_of("part.hex"),
            ":03FFD30012FF34E6\r\n"
            ":01FFF80056B2\r\n"
            ":00000001FF\r\n");
}

// The address 1234h leaves no trace: the file holds the 300 bytes with no padding in front.
TEST_F(ImageOutput, RawIsTheBytesFromTheFirstAddressOn) {
  const Bytes bytes = pattern_bytes(300);
  ASSERT_TRUE(write_out("part.bin", output_format_raw(), bytes, 0x1234));
  const std::string text = text_of("part.bin");
  EXPECT_EQ(Bytes(text.begin(), text.end()), bytes);
}

struct RoundTrip {
  const char* name;
  std::uint32_t address;
  std::uint32_t length;
  bool skip_erased;
};
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class HexReadAgain : public ImageOutput, public ::testing::WithParamInterface<RoundTrip> {};

// The whole space, FFFFh included, and ranges that end off the record grid.
TEST_P(HexReadAgain, GivesTheSameImage) {
  const RoundTrip& c = GetParam();
  Bytes memory = pattern_bytes(0x10000);
  // Gives skip_erased whole records to leave out.
  for (std::size_t k = 0x2000; k < 0x2100; ++k) memory[k] = 0xFF;  // an erased stretch
  const Bytes stretch(memory.begin() + c.address, memory.begin() + c.address + c.length);
  ASSERT_TRUE(write_out("BACK.HEX", hex(), stretch, c.address, c.skip_erased));
  ASSERT_EQ(image_load_hex("BACK.HEX"), 0) << screen();
  Bytes expected = erased_image();
  // The same expectation serves with and without skip_erased, because bytes left out of the file
  // read back as the FFh of an erased image.
  place(expected, stretch, static_cast<std::uint16_t>(c.address));
  EXPECT_EQ(image(), expected);
}

// The range from 1FF3h holds 13 bytes before the erased stretch, all 256 of it and 22 after it, so
// both ends fall inside a 16-byte row. TopByte writes only FFFFh, which the reader drops, so the
// load succeeds and the image stays erased.
INSTANTIATE_TEST_SUITE_P(Ranges, HexReadAgain,
                         ::testing::Values(RoundTrip{"WholeSpace", 0, 0x10000, false},
                                           RoundTrip{"WholeSpaceWithoutFF", 0, 0x10000, true},
                                           RoundTrip{"MiddleOffTheGrid", 0x1FF3, 0x123, true},
                                           RoundTrip{"TopByte", 0xFFFF, 1, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace varnix::test
