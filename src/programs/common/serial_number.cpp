#include "programs/common/serial_number.h"

#include <algorithm>
#include <charconv>

namespace varnix {
namespace {

constexpr std::uint32_t image_end = 0xFFFF;  // the first address with no byte
constexpr int most_decimal_digits = 19;      // 10^19 - 1 still fits 64 bits
constexpr int most_hex_digits = 15;          // room for a step past the last
constexpr std::uint64_t most_step = 0xFFFFFFFFu;
constexpr int mac_bytes = 6;
constexpr std::uint64_t mac_limit = (std::uint64_t{1} << 48) - 1;

struct FormatName {
  std::string_view name;
  SerialFormat format;
};
constexpr FormatName format_names[] = {
    {"le32", SerialFormat::Le32},
    {"be32", SerialFormat::Be32},
    {"le16", SerialFormat::Le16},
    {"be16", SerialFormat::Be16},
    {"ascii-dec", SerialFormat::AsciiDec},
    {"ascii-hex", SerialFormat::AsciiHex},
    {"mac", SerialFormat::Mac},
};

bool is_ascii(SerialFormat format) {
  return format == SerialFormat::AsciiDec || format == SerialFormat::AsciiHex;
}

template <class Number>
std::optional<Number> whole_number(std::string_view text, int base) {
  Number value{};
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || failure != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<std::uint64_t> mac_value(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Pairs of digits, each but the last followed by a ':' when any is.
    if (text[i] == ':' && i % 3 == 2) continue;
    digits += text[i];
  }
  if (digits.size() != 2 * mac_bytes) return std::nullopt;
  if (text.size() != digits.size() && text.size() != digits.size() + mac_bytes - 1)
    return std::nullopt;
  return whole_number<std::uint64_t>(digits, 16);
}

std::string digits_of(std::uint64_t number, int base, int width) {
  std::string text;
  constexpr std::string_view digit = "0123456789ABCDEF";
  do {
    text.insert(text.begin(), digit[number % static_cast<std::uint64_t>(base)]);
    number /= static_cast<std::uint64_t>(base);
  } while (number != 0);
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

void put_bytes(std::vector<std::uint8_t>& out, std::uint64_t number, int count, bool big_endian) {
  for (int i = 0; i < count; ++i) {
    const int shift = 8 * (big_endian ? count - 1 - i : i);
    out.push_back(static_cast<std::uint8_t>(number >> shift));
  }
}

}  // namespace

std::uint64_t serial_format_limit(SerialFormat format, int digits) {
  switch (format) {
    case SerialFormat::Le32:
    case SerialFormat::Be32:
      return 0xFFFFFFFFu;
    case SerialFormat::Le16:
    case SerialFormat::Be16:
      return 0xFFFFu;
    case SerialFormat::Mac:
      return mac_limit;
    case SerialFormat::AsciiDec:
    case SerialFormat::AsciiHex:
      break;
  }
  const std::uint64_t base = format == SerialFormat::AsciiDec ? 10 : 16;
  std::uint64_t limit = 1;
  for (int i = 0; i < digits; ++i) limit *= base;
  return limit - 1;
}

std::size_t serial_length(const SerialSpec& spec) {
  switch (spec.format) {
    case SerialFormat::Le32:
    case SerialFormat::Be32:
      return 4;
    case SerialFormat::Le16:
    case SerialFormat::Be16:
      return 2;
    case SerialFormat::Mac:
      return mac_bytes;
    case SerialFormat::AsciiDec:
    case SerialFormat::AsciiHex:
      break;
  }
  return spec.prefix.size() + static_cast<std::size_t>(spec.digits);
}

bool parse_serial_format(std::string_view text, SerialSpec& spec, std::string& error) {
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  for (const FormatName& known : format_names) {
    if (known.name != name) continue;
    spec.format = known.format;
    spec.digits = 0;
    if (!is_ascii(known.format)) {
      if (colon == std::string_view::npos) return true;
      error = "the format " + std::string(name) + " takes no number of digits";
      return false;
    }
    const int most = known.format == SerialFormat::AsciiDec ? most_decimal_digits : most_hex_digits;
    const auto digits = colon == std::string_view::npos
                            ? std::nullopt
                            : whole_number<int>(text.substr(colon + 1), 10);
    if (!digits || *digits < 1 || *digits > most) {
      error = "the format " + std::string(name) + " needs its number of digits, 1 to " +
              std::to_string(most) + ": " + std::string(name) + ":N";
      return false;
    }
    spec.digits = *digits;
    return true;
  }
  error = "unknown serial number format '" + std::string(name) +
          "' (le32, be32, le16, be16, ascii-dec:N, ascii-hex:N, mac)";
  return false;
}

std::optional<std::uint64_t> parse_serial_value(std::string_view text, SerialFormat format) {
  if (format == SerialFormat::Mac) return mac_value(text);
  if (text.starts_with("0x") || text.starts_with("0X"))
    return whole_number<std::uint64_t>(text.substr(2), 16);
  return whole_number<std::uint64_t>(text, 10);
}

bool parse_serial_option(std::string_view text, SerialSpec& spec, std::string& error) {
  const auto fail = [&](std::string why) {
    error = "--serial: " + why;
    return false;
  };
  const auto first = text.find(':');
  if (first == std::string_view::npos)
    return fail("expected ADDR:FORMAT[:START[-END]], not '" + std::string(text) + "'");
  std::string_view address = text.substr(0, first);
  if (address.starts_with("0x") || address.starts_with("0X")) address.remove_prefix(2);
  const auto at = address.size() <= 4 ? whole_number<std::uint16_t>(address, 16) : std::nullopt;
  if (!at)
    return fail("expected the address in hexadecimal, 0 to FFFE, not '" +
                std::string(text.substr(0, first)) + "'");
  spec.address = *at;
  std::string_view rest = text.substr(first + 1);
  // The format's own ":N" stays with it; what follows is the range.
  auto range_at = rest.find(':');
  if (range_at != std::string_view::npos &&
      (rest.starts_with("ascii-dec:") || rest.starts_with("ascii-hex:")))
    range_at = rest.find(':', range_at + 1);
  if (!parse_serial_format(rest.substr(0, range_at), spec, error)) return fail(error);
  spec.start = 0;
  spec.end = serial_format_limit(spec.format, spec.digits);
  if (range_at != std::string_view::npos) {
    const std::string_view range = rest.substr(range_at + 1);
    const auto dash = range.find('-');
    const auto start = parse_serial_value(range.substr(0, dash), spec.format);
    const auto end = dash == std::string_view::npos
                         ? std::optional(spec.end)
                         : parse_serial_value(range.substr(dash + 1), spec.format);
    if (!start || !end)
      return fail("expected the range as START or START-END, not '" + std::string(range) + "'");
    spec.start = *start;
    spec.end = *end;
  }
  if (const std::string why = serial_spec_check(spec); !why.empty()) return fail(why);
  return true;
}

std::string serial_option_text(const SerialSpec& spec) {
  std::string format;
  for (const FormatName& known : format_names) {
    if (known.format == spec.format) format = std::string(known.name);
  }
  // Appended piece by piece: GCC 12 takes "literal" + temporary for an
  // overlapping copy in an optimised build (-Wrestrict).
  if (is_ascii(spec.format)) {
    format += ':';
    format += std::to_string(spec.digits);
  }
  const auto value = [&](std::uint64_t number) {
    return spec.format == SerialFormat::Mac ? digits_of(number, 16, 2 * mac_bytes)
                                            : std::to_string(number);
  };
  return digits_of(spec.address, 16, 4) + ":" + format + ":" + value(spec.start) + "-" +
         value(spec.end);
}

std::string serial_spec_check(const SerialSpec& spec) {
  const std::uint64_t limit = serial_format_limit(spec.format, spec.digits);
  if (spec.start > spec.end)
    return "the range " + std::to_string(spec.start) + "-" + std::to_string(spec.end) +
           " holds no number";
  if (spec.end > limit)
    return "the number " + std::to_string(spec.end) + " does not fit the format (at most " +
           std::to_string(limit) + ")";
  if (spec.step == 0 || spec.step > most_step)
    return "the step must be from 1 to " + std::to_string(most_step);
  if (!spec.prefix.empty() && !is_ascii(spec.format))
    return "a prefix goes with the formats ascii-dec and ascii-hex only";
  for (const char c : spec.prefix) {
    if (c < ' ' || c > '~') return "the prefix must be printable ASCII";
  }
  if (spec.address + serial_length(spec) > image_end)
    return "the number's " + std::to_string(serial_length(spec)) +
           " bytes do not fit below FFFFh from the address " + digits_of(spec.address, 16, 4) + "h";
  return "";
}

std::vector<std::uint8_t> serial_bytes(const SerialSpec& spec, std::uint64_t number) {
  std::vector<std::uint8_t> out;
  switch (spec.format) {
    case SerialFormat::Le32:
    case SerialFormat::Be32:
      put_bytes(out, number, 4, spec.format == SerialFormat::Be32);
      break;
    case SerialFormat::Le16:
    case SerialFormat::Be16:
      put_bytes(out, number, 2, spec.format == SerialFormat::Be16);
      break;
    case SerialFormat::Mac:
      put_bytes(out, number, mac_bytes, true);
      break;
    case SerialFormat::AsciiDec:
    case SerialFormat::AsciiHex:
      for (const char c : serial_text(spec, number)) out.push_back(static_cast<std::uint8_t>(c));
      break;
  }
  return out;
}

std::string serial_text(const SerialSpec& spec, std::uint64_t number) {
  switch (spec.format) {
    case SerialFormat::AsciiDec:
      return spec.prefix + digits_of(number, 10, spec.digits);
    case SerialFormat::AsciiHex:
      return spec.prefix + digits_of(number, 16, spec.digits);
    case SerialFormat::Mac: {
      std::string text;
      for (const std::uint8_t byte : serial_bytes(spec, number)) {
        if (!text.empty()) text += ':';
        text += digits_of(byte, 16, 2);
      }
      return text;
    }
    default:
      return std::to_string(number);
  }
}

std::optional<std::uint64_t> serial_after(const SerialSpec& spec, std::uint64_t number) {
  if (number > spec.end || spec.end - number < spec.step) return std::nullopt;
  return number + spec.step;
}

std::uint64_t serial_left(const SerialSpec& spec, std::uint64_t next) {
  if (next > spec.end) return 0;
  return (spec.end - std::max(next, spec.start)) / spec.step + 1;
}

}  // namespace varnix
