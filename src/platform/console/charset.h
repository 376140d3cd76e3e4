#pragma once
// The character set that console output goes out in: UTF-8, as the texts are
// kept, or any set the host's converter knows (KOI8-R, CP1251, CP866, ...),
// with "?" for each character that the set cannot show.

#include <memory>
#include <string>
#include <string_view>

namespace varnix::platform {

class OutputCharset {
 public:
  // null with the reason in `error` when the host cannot convert to `name`.
  static std::unique_ptr<OutputCharset> open(const std::string& name, std::string& error);
  ~OutputCharset();
  OutputCharset(const OutputCharset&) = delete;
  OutputCharset& operator=(const OutputCharset&) = delete;

  std::string from_utf8(std::string_view utf8) const;

  struct Converter;

 private:
  explicit OutputCharset(std::unique_ptr<Converter> converter);
  std::unique_ptr<Converter> converter_;  // null for UTF-8 itself
};

bool charset_is_utf8(std::string_view name);
bool charset_known(const std::string& name);

// The set that the user's locale (LC_ALL, LC_CTYPE, LANG) asks for; UTF-8 for
// the C and POSIX locales, whose ASCII would lose every Russian letter.
std::string locale_charset();
// The same for a locale's own name of its set, as nl_langinfo(CODESET) gives it.
std::string charset_for_codeset(std::string_view codeset);

}  // namespace varnix::platform
