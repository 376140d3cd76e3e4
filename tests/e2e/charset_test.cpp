// The output follows the locale's character set, or --charset.

#include <cstdlib>
#include <optional>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's runs, and puts it back.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr const char* usage_first_line_utf8 = "Загрузчик bootstrap KVX v1.05 (rev A)\n";
// The same in KOI8-R.
constexpr const char* usage_first_line_koi8 =
    "\xFA\xC1\xC7\xD2\xD5\xDA\xDE\xC9\xCB bootstrap KVX v1.05 (rev A)\n";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

class Charset : public E2eTest {};

TEST_F(Charset, GivenByTheOption) {
  const RunResult r = run({"-h", "--charset=KOI8-R"});
  EXPECT_EQ(first_line(r.out), usage_first_line_koi8);
  // The tab characters and the ASCII lines are the same bytes in any set.
  EXPECT_NE(r.out.find("\n\t\t"), std::string::npos);
  EXPECT_NE(r.out.find("\n -q "), std::string::npos);
}

TEST_F(Charset, CAndPosixLocalesKeepUtf8) {
  for (const char* locale : {"C", "POSIX"}) {
    Env all("LC_ALL", locale);
    EXPECT_EQ(first_line(run({"-h"}).out), usage_first_line_utf8) << locale;
  }
}

TEST_F(Charset, UnknownNameIsAHostError) {
  const RunResult r = run({"-h", "--charset=NO-SUCH-SET"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "varnix: --charset: unknown character set 'NO-SUCH-SET'\n");
  EXPECT_EQ(r.out, "");
}

// A KOI8-R locale made for the test alone, where the host can make one.
TEST_F(Charset, FollowsAKoi8Locale) {
  const fs::path locales = path("locales");
  fs::create_directory(locales);
  const std::string make =
      "localedef -i ru_RU -f KOI8-R '" + (locales / "ru_RU.KOI8-R").string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no localedef or ru_RU sources (locales)";
  Env path_env("LOCPATH", locales.string());
  Env all("LC_ALL", "ru_RU.KOI8-R");
  EXPECT_EQ(first_line(run({"-h"}).out), usage_first_line_koi8);
  EXPECT_EQ(first_line(run({"-h", "--charset=UTF-8"}).out), usage_first_line_utf8);
}

}  // namespace
}  // namespace varnix::e2e
