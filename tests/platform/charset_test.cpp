// The output's character set: UTF-8 as the texts are kept, or the set of the
// user's locale through the host's converter, "?" for what it cannot show.

#include <gtest/gtest.h>

#include <string>

#include "platform/console/charset.h"

namespace varnix::platform {
namespace {

std::string converted(const std::string& charset, const std::string& utf8) {
  std::string error;
  auto set = OutputCharset::open(charset, error);
  EXPECT_NE(set, nullptr) << charset << ": " << error;
  return set ? set->from_utf8(utf8) : std::string();
}

struct Case {
  const char* charset;
  std::string want;
};

TEST(OutputCharset, RussianTextAndTheBarInEachSet) {
  // "Запись ■♦": the square has a code in KOI8-R and CP866, none in CP1251;
  // the diamond has none in any of them.
  for (const Case& c :
       {Case{"UTF-8", "Запись ■♦"}, Case{"KOI8-R", "\xFA\xC1\xD0\xC9\xD3\xD8 \x94?"},
        Case{"CP1251", "\xC7\xE0\xEF\xE8\xF1\xFC ??"},
        Case{"CP866", "\x87\xA0\xAF\xA8\xE1\xEC \xFE?"}}) {
    EXPECT_EQ(converted(c.charset, "Запись ■♦"), c.want) << c.charset;
  }
}

TEST(OutputCharset, TabsNewlinesAndLongTextsPassWhole) {
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "Стирание\t\n";
  std::string want;
  for (int i = 0; i < 400; ++i) want += "\xF3\xD4\xC9\xD2\xC1\xCE\xC9\xC5\t\n";
  EXPECT_EQ(converted("KOI8-R", long_text), want);
  EXPECT_EQ(converted("KOI8-R", ""), "");
}

TEST(OutputCharset, ABrokenSequenceIsOneReplacement) {
  EXPECT_EQ(converted("KOI8-R", "a\xD0"), "a?");
  EXPECT_EQ(converted("KOI8-R",
                      "a\xFF"
                      "b"),
            "a?b");
}

TEST(OutputCharset, UnknownSetIsRefusedWithItsName) {
  std::string error;
  EXPECT_EQ(OutputCharset::open("NO-SUCH-SET", error), nullptr);
  EXPECT_EQ(error, "unknown character set 'NO-SUCH-SET'");
  EXPECT_FALSE(charset_known("NO-SUCH-SET"));
  EXPECT_TRUE(charset_known("utf8"));
}

TEST(LocaleCharset, CAndPosixKeepUtf8OthersTheirOwn) {
  EXPECT_EQ(charset_for_codeset("ANSI_X3.4-1968"), "UTF-8");  // C, POSIX
  EXPECT_EQ(charset_for_codeset(""), "UTF-8");
  EXPECT_EQ(charset_for_codeset("UTF-8"), "UTF-8");
  EXPECT_EQ(charset_for_codeset("KOI8-R"), "KOI8-R");
  EXPECT_EQ(charset_for_codeset("CP1251"), "CP1251");
  EXPECT_EQ(charset_for_codeset("IBM866"), "IBM866");
}

}  // namespace
}  // namespace varnix::platform
