// What the HEX reader refuses: records whose sum is wrong, records cut short,
// files without data; and the note for data meant for 64 KiB and above.

#include <cctype>
#include <cstdio>

#include "image_fixture.h"
#include "platform/platform.h"

namespace varnix::test {
namespace {

// One record with its checksum, as a tool writes it.
std::string record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
  // The order is that of the HEX format: length, address with its high byte first, type, then
  // data. The length is one byte, so data must stay within 255 bytes.
  Bytes bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  // The checksum brings the sum of all bytes to 0 modulo 256. For data(0, {1, 2}) the sum is 2 + 1
  // + 2 = 5, the checksum FB and the text ":020000000102FB". A sum of 0 gives 0x100, which the
  // cast cuts to 00.
  bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
  std::string text = ":";
  // Two digits and the terminating zero that snprintf() writes.
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text + "\n";
}

const std::string end_record = record(0x01, 0, {});
std::string data(std::uint16_t address, const Bytes& bytes) { return record(0x00, address, bytes); }
// The value is the upper half of a 32-bit address: linear(1) puts the data that follows at 0x10000
// and above.
std::string linear(std::uint16_t upper) {
  return record(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}
// The value counts in units of 16 bytes: segment(0x1000) means a base of 0x10000.
std::string segment(std::uint16_t paragraph) {
  return record(0x02, 0,
                {static_cast<std::uint8_t>(paragraph >> 8), static_cast<std::uint8_t>(paragraph)});
}

// Test names in GoogleTest may hold only letters, digits and underscores, so a description has to
// be converted before it can name its case.
std::string test_name(const char* what) {
  std::string name = what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

struct RefusedCase {
  const char* what;
  std::string text;
  const char* result;  // what completes "Подготовка файла BAD.HEX ... "
  bool lenient_loads;  // --hex-lenient takes the file as it always did
};
// GoogleTest finds this by its name and prints the description in failure messages instead of the
// bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class HexRefused : public ImageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HexRefused, FailsTheLoadWithItsReason) {
  write_file("bad.hex", GetParam().text);
  EXPECT_EQ(image_load_hex("BAD.HEX"), -1);
  EXPECT_EQ(screen(), std::string("Подготовка файла BAD.HEX ... ") + GetParam().result);
  // Nothing may be counted, not even when a sound record came before the bad one.
  EXPECT_EQ(memory_image.loaded_total, 0);
}

// The same files as above, now with sum checks off: the ones with wrong or missing sums load, and
// so do those without data. A character that is no hex digit still fails.
TEST_P(HexRefused, LoadsWithoutSumChecksOnlyWhatTheToolAlwaysTook) {
  settings.host.hex_lenient = true;
  write_file("bad.hex", GetParam().text);
  EXPECT_EQ(image_load_hex("BAD.HEX"), GetParam().lenient_loads ? 0 : -1) << screen();
}

// The sums are wrong by hand. In ":0200100011220000" the bytes add up to 0x45, so BB would be
// right where 00 stands. In the one-bit case, position 10 is the second digit of the first data
// byte: 01 becomes 03 while the sum FB stays. A missing sum is reported as a format error, not as
// a checksum error, whether the next record or the end of the file comes in its place.
INSTANTIATE_TEST_SUITE_P(
    Files, HexRefused,
    ::testing::Values(
        RefusedCase{"data record with a wrong sum",
                    data(0x0000, {1, 2}) + ":0200100011220000\n" + end_record,
                    "ошибка контрольной суммы (строка 2)", true},
        RefusedCase{"one bit off in the data", data(0x0000, {1, 2}).replace(10, 1, "3"),
                    "ошибка контрольной суммы (строка 1)", true},
        RefusedCase{"end record with a wrong sum", data(0x0000, {1}) + ":00000001FE\n",
                    "ошибка контрольной суммы (строка 2)", true},
        RefusedCase{"extended address record with a wrong sum",
                    ":020000040001F8\n" + data(0x0000, {1}), "ошибка контрольной суммы (строка 1)",
                    true},
        RefusedCase{"checksum missing before the next record", ":0100000042:0100010043BB\n",
                    "ошибка формата (строка 1)", true},
        RefusedCase{"file ends before the checksum", data(0x0000, {1}) + ":0100010043",
                    "ошибка формата (строка 2)", true},
        RefusedCase{"empty file", "", "нет данных", true},
        RefusedCase{"only an end record", end_record, "нет данных", true},
        RefusedCase{"only empty data records", data(0x0100, {}) + end_record, "нет данных", true},
        RefusedCase{"a non-digit stays a format error", ":0100000G42BD\n",
                    "ошибка формата (строка 1)", false}),
    [](const auto& test) { return test_name(test.param.what); });

// The 7 in the message is 4 + 2 + 1 data bytes; the records of types 03 and 05 carry four bytes
// each but store and count nothing. A linear base of 0 stays below 64 KiB, so the host gets no
// report.
TEST_F(ImageTest, SoundRecordsOfEveryTypeLoad) {
  const std::string text = "junk\r\n" + data(0x0010, {1, 2, 3, 4}) + record(0x03, 0, {1, 2, 3, 4}) +
                           record(0x05, 0, {0, 0, 0x80, 0}) + data(0x00A0, {0xAB, 0xCD}) +
                           linear(0) + data(0x0020, {0x55}) + end_record;
  write_file("good.hex", text);
  ASSERT_EQ(image_load_hex("GOOD.HEX"), 0);
  Bytes expected = erased_image();
  place(expected, {1, 2, 3, 4}, 0x0010);
  place(expected, {0xAB, 0xCD}, 0x00A0);
  place(expected, {0x55}, 0x0020);
  EXPECT_EQ(image(), expected);
  EXPECT_EQ(screen(), "Подготовка файла GOOD.HEX ... закончена (7)");
  EXPECT_TRUE(machine_.host_reports().empty());
}

// The bytes 02, A0, B0, 00, AB and CD add up to 0x2CA; its low byte CA needs 36 as the checksum.
// The second file has d7 there and must fail.
TEST_F(ImageTest, LowerCaseDigitsAreCheckedToo) {
  write_file("low.hex", ":02a0b000abcd36\n");
  ASSERT_EQ(image_load_hex("LOW.HEX"), 0) << screen();
  write_file("bad.hex", ":02a0b000abcdd7\n");
  EXPECT_EQ(image_load_hex("BAD.HEX"), -1);
}

// Every chunk boundary gives the same answer, the failing record included.
TEST_F(ImageTest, ChecksumErrorIsFoundWhereverTheReadsCut) {
  const std::string text = data(0x0000, {1, 2, 3}) + ":0100040042BE\n" + end_record;
  // The reader is fed directly here, without image_load_hex(), so the image has to be allocated
  // first.
  ASSERT_EQ(image_allocate(), 1);
  // Both ends are included, so an empty first or second chunk is tried as well. Each round starts
  // the reader anew, or an error line from the round before could pass for this one's.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    hex_reader_start();
    hex_feed(text.data(), cut);
    hex_feed(text.data() + cut, text.size() - cut);
    hex_reader_end();
    ASSERT_EQ(hex_reader.checksum_error_line, 2u) << "cut at " << cut;
    ASSERT_EQ(hex_reader.format_error_line, 0u) << "cut at " << cut;
  }
}

struct FoldCase {
  const char* what;
  std::string text;
  // True if the host's stream must carry exactly one report for the file, false if it must carry
  // none.
  bool noted;
};
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.what; }

class HexFolding : public ImageTest, public ::testing::WithParamInterface<FoldCase> {};

// The console says what it always said; the host's stream says what the
// file meant once per file.
TEST_P(HexFolding, DataMeantForSixtyFourKibAndAboveIsNotedOnce) {
  for (const bool lenient : {false, true}) {
    image_records_reset();
    settings.host.hex_lenient = lenient;
    // Reports pile up over the two passes, so only the growth since this point belongs to the file
    // being loaded.
    const std::size_t before = machine_.host_reports().size();
    write_file("paged.hex", GetParam().text);
    ASSERT_EQ(image_load_hex("PAGED.HEX"), 0) << screen();
    const auto& reports = machine_.host_reports();
    ASSERT_EQ(reports.size() - before, GetParam().noted ? 1u : 0u) << lenient;
    if (GetParam().noted) {
      EXPECT_TRUE(reports.back().starts_with("PAGED.HEX: ")) << reports.back();
      EXPECT_NE(reports.back().find("64 KiB"), std::string::npos) << reports.back();
    }
    // Holds for every case, because the base of an extended record is not added to the address:
    // the byte lands at the record's own 16 bits, and a later record overwrites an earlier one.
    EXPECT_EQ(image()[0x0060], 0x22);
  }
}

// A segment of 0x0FFF starts at 0xFFF0, still below 64 KiB, but its data at offset 0x60 would be
// at 0x10050, so it is noted. With 0x0100 the data would be at 0x1060 and no note comes. The first
// case has two records above the limit and still gets a single note.
INSTANTIATE_TEST_SUITE_P(
    Files, HexFolding,
    ::testing::Values(
        FoldCase{"two linear segments",
                 linear(0) + data(0x0060, {0x11}) + linear(1) + data(0x0060, {0x22}) +
                     data(0x0070, {0x33}) + end_record,
                 true},
        FoldCase{"a segment record past 64 KiB", segment(0x1000) + data(0x0060, {0x22}), true},
        FoldCase{"a segment that ends past 64 KiB", segment(0x0FFF) + data(0x0060, {0x22}), true},
        FoldCase{"a segment inside 64 KiB", segment(0x0100) + data(0x0060, {0x22}), false},
        FoldCase{"linear base 0 only", linear(0) + data(0x0060, {0x22}), false},
        FoldCase{"no extended records", data(0x0060, {0x22}), false}),
    [](const auto& test) { return test_name(test.param.what); });

}  // namespace
}  // namespace varnix::test
