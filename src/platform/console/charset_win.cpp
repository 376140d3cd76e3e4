// Output character sets through Windows' code pages. The console is set to
// UTF-8 for the run, so that is the locale's set here.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/console/charset.h"

namespace varnix::platform {

struct OutputCharset::Converter {
  explicit Converter(UINT page) : code_page(page) {}
  UINT code_page;
};

namespace {

constexpr char replacement[] = "?";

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

}  // namespace

OutputCharset::OutputCharset(std::unique_ptr<Converter> converter)
    : converter_(std::move(converter)) {}
OutputCharset::~OutputCharset() = default;

std::unique_ptr<OutputCharset> OutputCharset::open(const std::string& name, std::string& error) {
  if (charset_is_utf8(name)) return std::unique_ptr<OutputCharset>(new OutputCharset(nullptr));
  const UINT page = code_page_of(name);
  if (page == 0) {
    error = "unknown character set '" + name + "'";
    return nullptr;
  }
  return std::unique_ptr<OutputCharset>(new OutputCharset(std::make_unique<Converter>(page)));
}

// Through UTF-16: a broken UTF-8 sequence becomes one U+FFFD, and that, as
// every character the set has no code for, one "?".
std::string OutputCharset::from_utf8(std::string_view utf8) const {
  if (!converter_ || utf8.empty()) return std::string(utf8);
  const int in_size = static_cast<int>(utf8.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_size, wide.data(), wide_size);
  // No "best fit": a character without a code of its own is no look-alike.
  const int out_size = WideCharToMultiByte(converter_->code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                           wide_size, nullptr, 0, replacement, nullptr);
  std::string out(static_cast<std::size_t>(out_size), '\0');
  WideCharToMultiByte(converter_->code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size,
                      out.data(), out_size, replacement, nullptr);
  return out;
}

std::string locale_charset() { return "UTF-8"; }

}  // namespace varnix::platform
