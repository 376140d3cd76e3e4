// HEX files written by the usual tools load as the tools meant them, taken
// in the 16-bit address space of the target.

#include <cstdlib>
#include <string>

#include "image_fixture.h"

namespace varnix::test {
namespace {

// The shell's exit status answers the question: `command -v` gives 0 only when it finds the tool,
// and its output is discarded.
bool tool_present(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct ToolCase {
  const char* what;
  const char* tool;
  std::string arguments;  // after the tool's name; {in} and {out} are the file paths
  std::size_t size;
  // Wider than the target's addresses on purpose: 18000h makes the tool emit extended addresses,
  // and the data is expected at 8000h.
  std::uint32_t offset;  // where the tool places the binary
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.what; }

class HexFromTools : public ImageTest, public ::testing::WithParamInterface<ToolCase> {
 protected:
  // The tool's command line with {in} and {out} made into the file paths.
  std::string command() const {
    std::string line = std::string(GetParam().tool) + " " + GetParam().arguments + " 2>&1";
    replace(line, "{in}", path("source.bin").string());
    replace(line, "{out}", path("tool.hex").string());
    return line;
  }

 private:
  // Replaces the first occurrence only and leaves the line alone when the key is absent. The
  // single quotes keep a path with blanks as one shell argument.
  static void replace(std::string& line, std::string_view key, const std::string& file) {
    const auto at = line.find(key);
    if (at != std::string::npos) line.replace(at, key.size(), "'" + file + "'");
  }
};

TEST_P(HexFromTools, ImageHoldsTheSourceBinary) {
  const ToolCase& c = GetParam();
  // A missing tool skips the case, whereas a tool that is present but returns an error fails it.
  if (!tool_present(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  const Bytes source = pattern_bytes(c.size);
  write_file("source.bin", source);
  ASSERT_EQ(std::system(command().c_str()), 0) << command();

  ASSERT_EQ(image_load_hex("TOOL.HEX"), 0);

  Bytes expected = erased_image();
  place(expected, source, static_cast<std::uint16_t>(c.offset));
  EXPECT_EQ(image(), expected);
  // The full size is expected even where a byte falls on FFFFh, so a dropped byte still counts as
  // loaded.
  EXPECT_EQ(memory_image.loaded_total, static_cast<std::int32_t>(c.size));
}

// 7FFFh bytes from 8000h end at FFFEh, just short of the hole. 200 bytes from FFF0h fill 15
// addresses, lose one byte at FFFFh and put the other 184 at 0000h to 00B7h. For srec_cat the line
// length sets the record size: 11 characters go to the colon, length, address, type and sum, so 27
// leaves 16 digits, or 8 bytes, and 75 leaves 32 bytes.
INSTANTIATE_TEST_SUITE_P(
    Tools, HexFromTools,
    ::testing::Values(
        ToolCase{"objcopy_at_0", "objcopy", "-I binary -O ihex {in} {out}", 3000, 0x0000},
        ToolCase{"objcopy_at_8000h", "objcopy",
                 "-I binary -O ihex --change-addresses=0x8000 {in} {out}", 0x7FFF, 0x8000},
        ToolCase{"objcopy_across_ffffh", "objcopy",
                 "-I binary -O ihex --change-addresses=0xFFF0 {in} {out}", 200, 0xFFF0},
        ToolCase{"objcopy_above_64k", "objcopy",
                 "-I binary -O ihex --change-addresses=0x18000 {in} {out}", 4096, 0x18000},
        ToolCase{"srec_cat_8_byte_records", "srec_cat",
                 "{in} -binary -offset 0x8000 -o {out} -intel -line-length=27", 1000, 0x8000},
        ToolCase{"srec_cat_32_byte_records", "srec_cat",
                 "{in} -binary -offset 0xC000 -o {out} -intel -line-length=75", 5000, 0xC000},
        ToolCase{"srec_cat_long_records_16_bit", "srec_cat",
                 "{in} -binary -offset 0x0100 -o {out} -intel -address-length=2 -line-length=255",
                 20000, 0x0100},
        ToolCase{"srec_cat_across_ffffh", "srec_cat",
                 "{in} -binary -offset 0xFF00 -o {out} -intel -line-length=44", 1024, 0xFF00}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace varnix::test
