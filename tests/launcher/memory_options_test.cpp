// The memory options as the run gets them, and the combinations refused
// once VARNIX's own command line is known.

#include "programs/common/memory_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace varnix {
namespace {

// Feeds option names and values to take_memory_option and checks the MemoryChoices they build up,
// or the refusal they get. The parser's result is 1 when an option is taken, -1 when its value is
// refused with a reason in the error text, and 0 when the name is not one it handles. This helper
// expects 1 for each pair and returns the filled choices; the parameterized suite calls the parser
// directly to see the -1 and its text.
MemoryChoices chosen(std::initializer_list<std::pair<const char*, const char*>> options) {
  MemoryChoices memory;
  std::string error;
  for (const auto& [name, value] : options) {
    // A string_view must not be built from a null pointer, so null becomes nullopt, which is how
    // an option without a value is passed.
    const std::optional<std::string_view> v =
        value ? std::optional<std::string_view>(value) : std::nullopt;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_EQ(take_memory_option(memory, name, v, error), 1) << name << ": " << error;
  }
  return memory;
}

TEST(MemoryOptions, WithoutThemTheRunReadsAndWritesAsAlways) {
  EXPECT_EQ(chosen({}), MemoryChoices{});
  EXPECT_EQ(chosen({}).read_length(), 0x10000u);
  EXPECT_FALSE(chosen({}).read_to_standard_output());
}

TEST(MemoryOptions, ARangeAndAFileReachTheRun) {
  // This range ends exactly at the top of the 64K space, C000h + 4000h = 10000h, and is still
  // accepted.
  const MemoryChoices choices = chosen({{"--read-range", "c000:4000"},
                                        {"--read-file", "-"},
                                        {"--read-format", "hex"},
                                        {"--read-skip-ff", nullptr}});
  EXPECT_EQ(choices.range_start, 0xC000u);
  EXPECT_EQ(choices.read_length(), 0x4000u);
  EXPECT_TRUE(choices.read_to_standard_output());
  EXPECT_EQ(choices.read_format, "hex");
  EXPECT_TRUE(choices.read_skip_ff);
}

// The read-back's bytes go to the standard output under either name of it.
TEST(MemoryOptions, TheStandardOutputByEitherName) {
  EXPECT_TRUE(chosen({{"--read-file", "/dev/stdout"}}).read_to_standard_output());
  EXPECT_FALSE(chosen({{"--read-file", "part.bin"}}).read_to_standard_output());
}

// The range in hexadecimal, with or without 0x before either number.
TEST(MemoryOptions, ARangeTakesTheHexPrefixOfOtherFlashers) {
  struct Case {
    const char* value;
    std::uint32_t start, length;
  };
  for (const Case& c : {Case{"8000:100", 0x8000, 0x100}, Case{"0x8000:0x100", 0x8000, 0x100},
                        Case{"0X8000:100", 0x8000, 0x100}, Case{"8000:0xFF", 0x8000, 0xFF},
                        Case{"0x0:0x10000", 0, 0x10000}}) {
    const MemoryChoices choices = chosen({{"--read-range", c.value}});
    EXPECT_EQ(choices.range_start, c.start) << c.value;
    EXPECT_EQ(choices.read_length(), c.length) << c.value;
  }
}

// A null value means none was given; says is only a part of the expected error text.
struct Bad {
  const char* name;
  const char* value;
  const char* says;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Bad's namespace.
// Streaming a null char pointer is undefined, hence the substitute.
void PrintTo(const Bad& c, std::ostream* os) {
  *os << c.name << "=" << (c.value != nullptr ? c.value : "(none)");
}

class BadValue : public ::testing::TestWithParam<Bad> {};

TEST_P(BadValue, IsRefusedWithItsReason) {
  MemoryChoices memory;
  std::string error;
  const std::optional<std::string_view> value =
      GetParam().value ? std::optional<std::string_view>(GetParam().value) : std::nullopt;
  EXPECT_EQ(take_memory_option(memory, GetParam().name, value, error), -1);
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// FFFF:2 would end at 10001h, one past the 64K space, and 10000:1 already starts beyond it. A
// missing number, a sign, a doubled prefix or a trailing h fails earlier, as a malformed range.
INSTANTIATE_TEST_SUITE_P(Options, BadValue,
                         ::testing::Values(Bad{"--read-range", "8000", "START:LENGTH"},
                                           Bad{"--read-range", "10000:1", "must lie in"},
                                           Bad{"--read-range", "FFFF:2", "must lie in"},
                                           Bad{"--read-range", ":10", "START:LENGTH"},
                                           Bad{"--read-range", "-1:10", "START:LENGTH"},
                                           Bad{"--read-range", "0x:10", "START:LENGTH"},
                                           Bad{"--read-range", "0x0x8000:10", "START:LENGTH"},
                                           Bad{"--read-range", "8000h:10", "START:LENGTH"},
                                           Bad{"--read-format", "srec", "expected bin|hex"},
                                           Bad{"--compare", "yes", "takes no value"},
                                           Bad{"--read-file", nullptr, "needs a value"}),
                         [](const auto& param) {
                           std::string name =
                               std::string(param.param.name + 2) + "_" +
                               (param.param.value != nullptr ? param.param.value : "none");
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name: --read-range with -1:10, at index 4, becomes
                           // read_range__1_10_4.
                           for (char& ch : name)
                             if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                           return name + "_" + std::to_string(param.index);
                         });

TEST(MemoryOptions, OthersAreNotTaken) {
  MemoryChoices memory;
  std::string error;
  EXPECT_EQ(take_memory_option(memory, "--verify", std::nullopt, error), 0);
}

}  // namespace
}  // namespace varnix
