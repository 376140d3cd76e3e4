/*
 * Checks what the HEX reader stores, counts and reports for texts ranging from plain records to
 * odd or damaged ones. Most tests write a file, load it by name and compare the whole 64 KiB image
 * with an erased one on which the expected bytes were placed, so a stray store shows up too. One
 * test feeds the reader in pieces instead, to show that its state lives on between chunks. Where
 * the sums in the texts are wrong or missing, sum checks are turned off before the load.
 */
#include <cctype>
#include <map>

#include "image_fixture.h"
#include "platform/platform.h"

namespace varnix::test {
namespace {

using Stores = std::map<std::uint16_t, Bytes>;  // address -> bytes from there on

struct HexCase {
  const char* what;
  const char* text;
  Stores stored;
  // Counts bytes read, not cells filled: two records of two bytes for the same address make 4.
  std::int32_t count;  // data bytes the file adds to loaded_total
};
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.what; }

// Two descriptions that differ only in punctuation would end up with the same name, which
// GoogleTest does not accept within a suite.
std::string test_name(const char* what) {
  std::string name = what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Without sum checks (--hex-lenient) the reader takes files as it always did.
class HexContent : public ImageTest, public ::testing::WithParamInterface<HexCase> {
 protected:
  void SetUp() override { settings.host.hex_lenient = true; }
};

TEST_P(HexContent, StoresDataRecordsAtTheirSixteenBitAddresses) {
  const HexCase& c = GetParam();
  write_file("prog.hex", c.text);

  ASSERT_EQ(image_load_hex("PROG.HEX"), 0);

  Bytes expected = erased_image();
  // Cells outside the listed stores must still be erased, which is how the cases with an empty map
  // prove that nothing was written.
  for (const auto& [address, bytes] : c.stored) place(expected, bytes, address);
  EXPECT_EQ(image(), expected);
  EXPECT_EQ(memory_image.loaded_total, c.count);
  EXPECT_EQ(screen(), "Подготовка файла PROG.HEX ... закончена (" + std::to_string(c.count) + ")");
}

// Among the less obvious cases: the end record does not stop the reader, but Ctrl-Z (1A) does, so
// BB at 0x0081 is never stored. Bytes are stored as they arrive, which is why A1 and B2 stay
// although their record promised four. In the case with two linear segments, the second pair
// overwrites the first at 0x0060.
INSTANTIATE_TEST_SUITE_P(
    Records, HexContent,
    ::testing::Values(
        HexCase{"plain record", ":0400100001020304E2\n:00000001FF\n", {{0x0010, {1, 2, 3, 4}}}, 4},
        HexCase{"checksum is not verified", ":0200200011220000\n", {{0x0020, {0x11, 0x22}}}, 2},
        HexCase{"text between records is skipped",
                "\n\nheader line\n  junk :01003000AA25\n\n",
                {{0x0030, {0xAA}}},
                1},
        HexCase{"length 0 data record stores nothing", ":00004000C0\n", {}, 0},
        HexCase{"data after the end record loads",
                ":00000001FF\n:01005000BBF4\n",
                {{0x0050, {0xBB}}},
                1},
        HexCase{"other record types are skipped whole",
                ":0400000312345678E5\n:0400000512345678E3\n:020000021000EC\n",
                {},
                0},
        HexCase{"extended linear segments share 16-bit addresses",
                ":020000040000FA\n:0200600011116C\n:020000040001F9\n:0200600022224A\n",
                {{0x0060, {0x22, 0x22}}},
                4},
        HexCase{"lower-case digits", ":02a0b000abcdd7\n", {{0xA0B0, {0xAB, 0xCD}}}, 2},
        HexCase{"CR LF line ends", ":0100700077\r\n:01007100881A\r\n", {{0x0070, {0x77, 0x88}}}, 2},
        HexCase{"Ctrl-Z ends the file", ":01008000AA\n\x1a:01008100BB\n", {{0x0080, {0xAA}}}, 1},
        HexCase{"file ending inside a record keeps what was stored",
                ":04009000A1B2",
                {{0x0090, {0xA1, 0xB2}}},
                2},
        HexCase{"empty file", "", {}, 0}),
    [](const auto& param_info) { return test_name(param_info.param.what); });

// Byte i of the record goes to 0xFFF0 + i, cut to 16 bits: byte 14 to 0xFFFE, byte 16 to 0x0000
// and byte 31 to 0x000F. Byte 15 falls on 0xFFFF, the hole, and the cell after the last byte must
// still be erased.
TEST_F(ImageTest, HexRecordAcrossFfffhWrapsAndDropsTheHoleByte) {
  std::string record = ":20FFF000";
  const Bytes data = pattern_bytes(32);
  for (std::uint8_t b : data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    record += digits[b >> 4];
    record += digits[b & 15];
  }
  write_file("wrap.hex", record + "00\n");  // the sum is not what matters here
  settings.host.hex_lenient = true;
  ASSERT_EQ(image_load_hex("WRAP.HEX"), 0);
  const Bytes got = image();
  EXPECT_EQ(got[0xFFFE], data[14]);
  EXPECT_EQ(got[0x0000], data[16]);
  EXPECT_EQ(got[0x000F], data[31]);
  EXPECT_EQ(got[0x0010], 0xFF);
}

struct FormatErrorCase {
  const char* what;
  std::string text;
  // The line the message must name, counted from 1.
  unsigned line;
};
void PrintTo(const FormatErrorCase& c, std::ostream* os) { *os << c.what; }

class HexFormatError : public ImageTest, public ::testing::WithParamInterface<FormatErrorCase> {};

TEST_P(HexFormatError, FailsNamingTheLine) {
  write_file("bad.hex", GetParam().text);
  EXPECT_EQ(image_load_hex("BAD.HEX"), -1);
  EXPECT_EQ(screen(), "Подготовка файла BAD.HEX ... ошибка формата (строка " +
                          std::to_string(GetParam().line) + ")");
}

// Sixteen data bytes per line, with a correct sum: 0x10 + 0x78 = 0x88, and 0x100 - 0x88 = 0x78.
// The sums have to be right, because the suite that uses these lines does not turn sum checks off,
// and an earlier error would hide the one expected.
std::string good_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += ":10000000000102030405060708090A0B0C0D0E0F78\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(Texts, HexFormatError,
                         ::testing::Values(FormatErrorCase{"bad length digit", ":0G00000000\n", 1},
                                           FormatErrorCase{"bad address digit", ":0100X00000\n", 1},
                                           FormatErrorCase{"bad type digit", ":010000Z000\n", 1},
                                           FormatErrorCase{"blank inside the data",
                                                           "\n\n:02000000AA BB00\n", 3},
                                           FormatErrorCase{"record cut short by its line end",
                                                           ":0400000001\n:00000001FF\n", 1},
                                           FormatErrorCase{"CR LF lines count once",
                                                           ":00000001FF\r\n:01000000QQ\r\n", 2},
                                           FormatErrorCase{"line count carries across read chunks",
                                                           good_lines(60) + ":01000000-1\n", 61}),
                         [](const auto& param_info) { return test_name(param_info.param.what); });

TEST_F(ImageTest, HexTotalCountsEveryFileOfTheRun) {
  write_file("first.bin", Bytes(256, 0x01));
  write_file("second.hex", ":10000000000102030405060708090A0B0C0D0E0F78\n");
  ASSERT_EQ(image_load_binary("FIRST.BIN", 0x8000), 0);
  ASSERT_EQ(image_load_hex("SECOND.HEX"), 0);
  // 256 bytes of the binary file and 16 of the HEX file: the message gives the running total, not
  // the share of the last file.
  EXPECT_EQ(machine_.screen_row(2), "Подготовка файла SECOND.HEX ... закончена (272)");
}

// The first file stops with three of its four bytes outstanding. If that state were kept, the 22
// that opens the second file would be stored at 0x0001; started afresh, the reader skips it as
// text before a colon, and CC lands there instead. Neither record has a checksum, so sum checks
// must be off.
TEST_F(ImageTest, NextFileStartsAfreshAfterOneThatEndedInsideARecord) {
  settings.host.hex_lenient = true;
  write_file("cut.hex", ":0400000011");
  write_file("next.hex", "22:01000100CC\n");
  ASSERT_EQ(image_load_hex("CUT.HEX"), 0);
  ASSERT_EQ(image_load_hex("NEXT.HEX"), 0);
  Bytes expected = erased_image();
  place(expected, {0x11, 0xCC}, 0x0000);
  EXPECT_EQ(image(), expected);
}

// A record must come out the same wherever the reads happen to cut it.
TEST_F(ImageTest, HexFeedCarriesRecordsAcrossEveryChunkBoundary) {
  const std::string text =
      "junk\n:0400100001020304E2\n:020000040001F9\n:03FFFE00A1B2C3AA\n:00000001FF\n:0100200042BD\n";
  settings.host.hex_lenient = true;
  ASSERT_EQ(image_allocate(), 1);
  hex_reader_start();
  hex_feed(text.data(), text.size());
  // The text fed in one piece is the reference for all the cuts below.
  const Bytes whole = image();
  const std::int32_t whole_count = hex_reader.data_bytes;

  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    // The image is erased before each round, or bytes left by the round before could hide a store
    // that a cut made the reader miss.
    std::fill(memory_image.bytes, memory_image.bytes + image_size, 0xFF);
    hex_reader_start();
    hex_feed(text.data(), cut);
    hex_feed(text.data() + cut, text.size() - cut);
    ASSERT_EQ(image(), whole) << "cut at " << cut;
    ASSERT_EQ(hex_reader.data_bytes, whole_count) << "cut at " << cut;
  }
  // The loop only shows that all cuts agree; these fixed values show that the reference itself is
  // right. The record at 0xFFFE puts A1 there, loses B2 at 0xFFFF and wraps C3 to 0x0000, and 42
  // comes after the end record.
  EXPECT_EQ(whole[0x0013], 0x04);
  EXPECT_EQ(whole[0xFFFE], 0xA1);
  EXPECT_EQ(whole[0x0000], 0xC3);
  EXPECT_EQ(whole[0x0020], 0x42);
}

// Records spread over a long text (padding, or many pages folded by extended
// addresses) are still an image: only a file of gigabytes is refused unread.
TEST_F(ImageTest, ATextLongerThanOneAddressSpaceStillLoads) {
  // The padding is 3 MiB of line ends, 48 times the address space, between the only data record
  // and the end record.
  write_file("long.hex", ":0400100001020304E2\n" + std::string(3 << 20, '\n') + ":00000001FF\n");

  ASSERT_EQ(image_load_hex("LONG.HEX"), 0);

  Bytes expected = erased_image();
  place(expected, {1, 2, 3, 4}, 0x0010);
  EXPECT_EQ(image(), expected);
}

}  // namespace
}  // namespace varnix::test
