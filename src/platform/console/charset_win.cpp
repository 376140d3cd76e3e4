// Output character sets through Windows' code pages. The console is set to
// UTF-8 for the run, so that is the locale's set here.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/console/charset.h"
#include "platform/console/charset_host.h"

namespace varnix::platform {

namespace {

struct NamedPage {
  const char* name;
  UINT code_page;
};

constexpr NamedPage named_pages[] = {
    {"KOI8-R", 20866}, {"KOI8-U", 21866},      {"ISO-8859-5", 28595},
    {"IBM866", 866},   {"US-ASCII", 20127},    {"ASCII", 20127},
    {"CP-866", 866},   {"WINDOWS-1251", 1251}, {"WINDOWS-1252", 1252},
};

bool same_name(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// "CP866", "cp1251", "windows-1251" or a number alone, as well as the names above.
UINT code_page_of(const std::string& name) {
  for (const NamedPage& page : named_pages)
    if (same_name(name, page.name)) return page.code_page;
  std::string digits = name;
  if (digits.size() > 2 && lstrcmpiA(digits.substr(0, 2).c_str(), "CP") == 0) digits.erase(0, 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long page = std::strtoul(digits.c_str(), nullptr, 10);
  return page > 0 && page < 65536 && IsValidCodePage(static_cast<UINT>(page))
             ? static_cast<UINT>(page)
             : 0;
}

class CodePageConverter final : public OutputCharset::Converter {
 public:
  explicit CodePageConverter(UINT page) : code_page_(page) {}

  // Through UTF-16: a broken UTF-8 sequence becomes one U+FFFD, and that, as
  // every character the set has no code for, one "?".
  std::string from_utf8(std::string_view utf8) const override {
    const int in_size = static_cast<int>(utf8.size());
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_size, wide.data(), wide_size);
    // No "best fit": a character without a code of its own is no look-alike.
    const int out_size = WideCharToMultiByte(code_page_, WC_NO_BEST_FIT_CHARS, wide.data(),
                                             wide_size, nullptr, 0, charset_replacement, nullptr);
    std::string out(static_cast<std::size_t>(out_size), '\0');
    WideCharToMultiByte(code_page_, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, out.data(),
                        out_size, charset_replacement, nullptr);
    return out;
  }

 private:
  UINT code_page_;
};

}  // namespace

std::unique_ptr<OutputCharset::Converter> host_converter(const std::string& name) {
  const UINT page = code_page_of(name);
  if (page == 0) return nullptr;
  return std::make_unique<CodePageConverter>(page);
}

std::string locale_charset() { return "UTF-8"; }

}  // namespace varnix::platform
