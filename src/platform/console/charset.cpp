// What every host's output character sets share: the names.

#include <algorithm>
#include <cctype>

#include "platform/console/charset.h"

namespace varnix::platform {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    // toupper is undefined for negative values other than EOF, which a plain char above 7Fh can
    // be.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return out;
}

}  // namespace

bool charset_is_utf8(std::string_view name) {
  const std::string n = upper(name);
  return n == "UTF-8" || n == "UTF8";
}

bool charset_known(const std::string& name) {
  std::string error;
  // Opens a converter just to see whether that works; it is freed at once and the reason dropped.
  return OutputCharset::open(name, error) != nullptr;
}

std::string charset_for_codeset(std::string_view codeset) {
  const std::string n = upper(codeset);
  if (n.empty() || n == "ANSI_X3.4-1968" || n == "ASCII" || n == "US-ASCII") return "UTF-8";
  // Returns the spelling as given, not the upper-case copy used for comparing.
  return std::string(codeset);
}

}  // namespace varnix::platform
