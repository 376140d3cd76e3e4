/*
 * Checks how a serial number option is parsed, validated, laid out as bytes for the target's
 * memory and stepped through its range. A good option goes through spec_of into a SerialSpec,
 * which the byte, text, length and range functions then read together with a number. Prefix and
 * step are set on the spec after parsing, so those tests call serial_spec_check themselves to have
 * the changed spec judged. Refused options go straight to parse_serial_option, and the wording of
 * the reason is compared.
 */
#include "programs/common/serial_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnix {
namespace {

// EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
// After a failed parse the caller therefore goes on with whatever the spec holds, and the first
// failure printed is the one to read.
SerialSpec spec_of(const std::string& option) {
  SerialSpec spec;
  std::string error;
  EXPECT_TRUE(parse_serial_option(option, spec, error)) << option << ": " << error;
  return spec;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct BytesCase {
  const char* option;
  std::uint64_t number;
  std::vector<std::uint8_t> bytes;
  const char* text;
};

class SerialBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(SerialBytes, EachFormatLaysTheNumberOutAsTheFirmwareReadsIt) {
  const BytesCase& c = GetParam();
  const SerialSpec spec = spec_of(c.option);
  EXPECT_EQ(serial_bytes(spec, c.number), c.bytes);
  EXPECT_EQ(serial_text(spec, c.number), c.text);
  // The length is worked out from the spec without the number, so each number of a format must
  // take the same room: 42 under ascii-dec:6 still fills six bytes.
  EXPECT_EQ(serial_length(spec), c.bytes.size());
}

// The expected bytes are written out by hand: 1000 is 0x3E8, so le32 gives E8 03 00 00. For the
// binary formats the text is plain decimal whatever the byte order, so 0xABCD reads 43981 in both
// le16 and be16.
INSTANTIATE_TEST_SUITE_P(
    Formats, SerialBytes,
    ::testing::Values(BytesCase{"F000:le32", 1000, {0xE8, 0x03, 0x00, 0x00}, "1000"},
                      BytesCase{"F000:be32", 0x12345678, {0x12, 0x34, 0x56, 0x78}, "305419896"},
                      BytesCase{"F000:le16", 0xABCD, {0xCD, 0xAB}, "43981"},
                      BytesCase{"F000:be16", 0xABCD, {0xAB, 0xCD}, "43981"},
                      // Zero-padded to N digits, and a number of exactly N digits as it is.
                      BytesCase{"F000:ascii-dec:6", 42, bytes_of("000042"), "000042"},
                      BytesCase{"F000:ascii-dec:3", 999, bytes_of("999"), "999"},
                      BytesCase{"F000:ascii-hex:4", 0xBEEF, bytes_of("BEEF"), "BEEF"},
                      BytesCase{"F000:ascii-hex:4", 10, bytes_of("000A"), "000A"},
                      // Network order, as an address is read.
                      BytesCase{"F000:mac:02AB00000000",
                                0x02AB0000010F,
                                {0x02, 0xAB, 0x00, 0x00, 0x01, 0x0F},
                                "02:AB:00:00:01:0F"}));

TEST(SerialNumber, APrefixGoesBeforeTheDigitsAndCountsInTheLength) {
  SerialSpec spec = spec_of("E000:ascii-dec:5:1-99999");
  // Three characters of prefix and five digits make the eight bytes expected below.
  spec.prefix = "SN-";
  EXPECT_EQ(serial_spec_check(spec), "");
  EXPECT_EQ(serial_bytes(spec, 77), bytes_of("SN-00077"));
  EXPECT_EQ(serial_length(spec), 8u);
}

TEST(SerialNumber, TheOptionGivesAddressFormatAndRange) {
  const SerialSpec spec = spec_of("f000:le32:1000-1003");
  EXPECT_EQ(spec.address, 0xF000);
  EXPECT_EQ(spec.format, SerialFormat::Le32);
  EXPECT_EQ(spec.start, 1000u);
  EXPECT_EQ(spec.end, 1003u);
  // Without a range: from 0 to all that the format holds.
  const SerialSpec whole = spec_of("0x100:ascii-hex:3");
  EXPECT_EQ(whole.address, 0x100);
  EXPECT_EQ(whole.digits, 3);
  EXPECT_EQ(whole.start, 0u);
  // Three hexadecimal digits hold at most 0xFFF, so the default end follows from the digit count.
  EXPECT_EQ(whole.end, 0xFFFu);
  // A start alone runs to the format's end; 0x numbers are hexadecimal.
  const SerialSpec from = spec_of("F000:le16:0x100");
  EXPECT_EQ(from.start, 0x100u);
  EXPECT_EQ(from.end, 0xFFFFu);
  // The colon also parts the option's fields, so a MAC range written with colons must still be
  // read as one range.
  const SerialSpec mac = spec_of("F000:mac:02:AB:00:00:00:00-02:AB:00:00:00:FF");
  EXPECT_EQ(mac.start, 0x02AB00000000u);
  EXPECT_EQ(mac.end, 0x02AB000000FFu);
}

// Only options already in the written form come back letter for letter: a four-digit upper-case
// address, decimal ranges, MACs without colons, and the end spelled out even where it is the
// format's largest, as in 0-65535.
TEST(SerialNumber, TheOptionsTextIsReadBackAsTheSameSpec) {
  for (const char* option : {"F000:le32:1000-1999", "0100:ascii-dec:8:5-77", "E000:be16:0-65535",
                             "F000:mac:02AB00000000-02AB0000FFFF"}) {
    const SerialSpec spec = spec_of(option);
    EXPECT_EQ(serial_option_text(spec), option);
    EXPECT_EQ(spec_of(serial_option_text(spec)), spec);
  }
}

// A default can make a range empty: ascii-dec:3 ends at 999, so a start of 1000 leaves no number.
// Nineteen digits is the limit because nineteen nines still fit in 64 bits and twenty do not.
TEST(SerialNumber, BadOptionsAreRefusedWithTheReason) {
  const struct {
    const char* option;
    const char* said;
  } cases[] = {
      {"F000", "expected ADDR:FORMAT"},
      {"G000:le32", "the address in hexadecimal"},
      {"10000:le32", "the address in hexadecimal"},
      {"F000:le64", "unknown serial number format 'le64'"},
      {"F000:ascii-dec", "needs its number of digits"},
      {"F000:ascii-dec:0", "needs its number of digits"},
      {"F000:ascii-dec:20", "needs its number of digits, 1 to 19"},
      {"F000:le16:1-70000", "does not fit the format (at most 65535)"},
      {"F000:ascii-dec:3:1000", "holds no number"},
      {"F000:le32:10-5", "holds no number"},
      {"F000:le32:x-5", "expected the range"},
      {"F000:mac:02AB000000", "expected the range"},
      // The last byte would fall on FFFFh, which has no byte.
      {"FFFC:le32", "do not fit below FFFFh"},
  };
  for (const auto& c : cases) {
    SerialSpec spec;
    std::string error;
    EXPECT_FALSE(parse_serial_option(c.option, spec, error)) << c.option;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.option << ": " << error;
    EXPECT_TRUE(error.starts_with("--serial: ")) << error;
  }
  // Four bytes from FFFBh end on FFFEh, the highest place allowed, which is one address below the
  // refused FFFCh.
  SerialSpec ends_at_fffe;
  std::string error;
  EXPECT_TRUE(parse_serial_option("FFFB:le32", ends_at_fffe, error)) << error;
}

TEST(SerialNumber, ThePrefixAndTheStepAreChecked) {
  SerialSpec spec = spec_of("F000:le32:1-10");
  spec.prefix = "SN";
  EXPECT_NE(serial_spec_check(spec).find("ascii-dec and ascii-hex only"), std::string::npos);
  SerialSpec ascii = spec_of("F000:ascii-dec:4");
  ascii.prefix = "S\x01";
  EXPECT_NE(serial_spec_check(ascii).find("printable ASCII"), std::string::npos);
  // The bad prefix has to go first, or the check could answer with the prefix again instead of the
  // step.
  ascii.prefix.clear();
  ascii.step = 0;
  EXPECT_NE(serial_spec_check(ascii).find("step"), std::string::npos);
}

// The end is inclusive: from 1000 by fives come 1000, 1005 and 1010, so three are left at the
// start and one at 1010. A position past the end, such as 1015, counts as none left and not as a
// negative difference.
TEST(SerialNumber, TheRangeIsWalkedByItsStepAndEndsAtItsEnd) {
  SerialSpec spec = spec_of("F000:le32:1000-1010");
  spec.step = 5;
  EXPECT_EQ(serial_after(spec, 1000), 1005u);
  EXPECT_EQ(serial_after(spec, 1005), 1010u);
  EXPECT_EQ(serial_after(spec, 1010), std::nullopt);
  EXPECT_EQ(serial_left(spec, 1000), 3u);
  EXPECT_EQ(serial_left(spec, 1010), 1u);
  EXPECT_EQ(serial_left(spec, 1015), 0u);
  // A state from before the range was moved up starts at the range.
  EXPECT_EQ(serial_left(spec, 3), 3u);
  // The format's very last number has no next.
  const SerialSpec top = spec_of("F000:le16:65534");
  EXPECT_EQ(serial_after(top, 65534), 65535u);
  EXPECT_EQ(serial_after(top, 65535), std::nullopt);
}

}  // namespace
}  // namespace varnix
