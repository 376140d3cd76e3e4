#pragma once
// What an output character set asks of the host system, one half per system:
// a converter from UTF-8 into a set by its name.

#include <memory>
#include <string>
#include <string_view>

#include "platform/console/charset.h"

namespace varnix::platform {

struct OutputCharset::Converter {
  Converter() = default;
  virtual ~Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // `utf8` (not empty) in the set, with `charset_replacement` for each
  // character that the set has no code for and for each broken sequence.
  virtual std::string from_utf8(std::string_view utf8) const = 0;
};

inline constexpr char charset_replacement[] = "?";

// The host's converter into the set `name` (never UTF-8 itself), or null when
// the host knows no such set.
std::unique_ptr<OutputCharset::Converter> host_converter(const std::string& name);

}  // namespace varnix::platform
