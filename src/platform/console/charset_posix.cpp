// Output character sets through iconv, the locale's through newlocale so that
// the process's own locale (and with it every ctype test) stays "C".

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

#include "platform/console/charset.h"
#include "platform/console/charset_host.h"

namespace varnix::platform {

namespace {

const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

// How many bytes of `text` the character at its start takes: its lead byte
// and the continuation bytes that follow it, so that a broken sequence
// costs one replacement and nothing after it.
std::size_t character_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xC0 && lead < 0xE0) length = 2;
  if (lead >= 0xE0 && lead < 0xF0) length = 3;
  if (lead >= 0xF0 && lead < 0xF8) length = 4;
  std::size_t taken = 1;
  while (taken < length && taken < text.size() &&
         (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80)
    ++taken;
  return taken;
}

class IconvConverter final : public OutputCharset::Converter {
 public:
  explicit IconvConverter(iconv_t converter) : cd_(converter) {}
  ~IconvConverter() override { ::iconv_close(cd_); }

  std::string from_utf8(std::string_view utf8) const override {
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
      char* to = buffer;
      std::size_t to_left = sizeof buffer;
      const std::size_t done = ::iconv(cd_, &in, &in_left, &to, &to_left);
      const int why = errno;
      out.append(buffer, static_cast<std::size_t>(to - buffer));
      if (done != static_cast<std::size_t>(-1) || why == E2BIG) continue;
      // A character the set has no code for, or a broken sequence.
      out += charset_replacement;
      const std::size_t skip = character_length(std::string_view(in, in_left));
      in += skip;
      in_left -= skip;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::unique_ptr<OutputCharset::Converter> host_converter(const std::string& name) {
  const iconv_t cd = ::iconv_open(name.c_str(), "UTF-8");
  if (cd == no_converter) return nullptr;
  return std::make_unique<IconvConverter>(cd);
}

std::string locale_charset() {
  const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return "UTF-8";
  std::string codeset = ::nl_langinfo_l(CODESET, user);
  ::freelocale(user);
  return charset_for_codeset(codeset);
}

}  // namespace varnix::platform
