// The formatted print of the 16-bit program: the conversion, not the value,
// decides the width, so an int is 16 bits and a long 32.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace varnix::platform {
namespace {

// Short and Int both narrow to 16 bits in the functions below, so %hd and %d print alike.
enum class Length { Char, Short, Int, Long, LongLong };

// One parsed conversion. Any '*' has already been replaced by its number, so nothing later needs
// the format text again.
struct Directive {
  std::string flags;
  int width = -1;
  // -1 means no precision was given, which differs from 0: %f prints six decimals, %.0f none.
  int precision = -1;
  Length length = Length::Int;
  char conversion = '\0';
};

// Keeps a stray huge width from turning one conversion into megabytes.
constexpr int max_field = 1024;

// Hands out the arguments from left to right, and null once they run out. Stars and values draw on
// the same cursor, so the order of the take() calls decides which argument goes where.
class ArgCursor {
 public:
  ArgCursor(const PrintArg* begin, const PrintArg* end) : next_(begin), end_(end) {}
  const PrintArg* take() { return next_ == end_ ? nullptr : next_++; }

 private:
  const PrintArg* next_;
  const PrintArg* end_;
};

bool is_flag(char c) { return c == '-' || c == '0' || c == '+' || c == ' ' || c == '#'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A width or precision: digits, or '*' taking the next integer argument.
int parse_number(std::string_view format, std::size_t& pos, ArgCursor& args) {
  if (pos < format.size() && format[pos] == '*') {
    ++pos;
    const PrintArg* arg = args.take();
    // The argument is used up even when it is of the wrong kind. As a precision, the -1 means none
    // given.
    if (!arg || arg->kind() != PrintArg::Kind::Integer) return -1;
    // The clamp works on 64 bits before the cast, so a huge value cannot wrap into a small one.
    // Negative values pass, because the caller gives them a meaning.
    return static_cast<int>(std::clamp<std::int64_t>(arg->integer(), -max_field, max_field));
  }
  int value = 0;
  while (pos < format.size() && is_digit(format[pos])) {
    // Capping at each digit keeps the product from overflowing: "99999" goes 9, 99, 999, 1024,
    // 1024, and no step exceeds 10249.
    value = std::min(value * 10 + (format[pos] - '0'), max_field);
    ++pos;
  }
  // Without digits the result is 0: no width, or, after a '.', a precision of 0, as C reads "%.f".
  return value;
}

Length parse_length(std::string_view format, std::size_t& pos) {
  auto take = [&](char c) {
    if (pos < format.size() && format[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  if (take('h')) return take('h') ? Length::Char : Length::Short;
  if (take('l')) return take('l') ? Length::LongLong : Length::Long;
  // The letter must still be consumed, or it would be taken for the conversion.
  take('L');  // long double: the value is a double all the same
  return Length::Int;
}

// Reads the directive after '%' up to and including its conversion letter;
// nullopt when the format ends first.
std::optional<Directive> parse_directive(std::string_view format, std::size_t& pos,
                                         ArgCursor& args) {
  Directive d;
  while (pos < format.size() && is_flag(format[pos])) d.flags += format[pos++];
  d.width = parse_number(format, pos, args);
  // Only a '*' argument can be negative here, since a typed '-' was already read as a flag. A
  // width of -5 becomes the '-' flag and 5.
  if (d.width < 0) {
    d.flags += '-';
    d.width = -d.width;
  }
  if (pos < format.size() && format[pos] == '.') {
    ++pos;
    // A negative precision from '*' counts as not given, as in C.
    d.precision = std::max(parse_number(format, pos, args), -1);
  }
  d.length = parse_length(format, pos);
  if (pos >= format.size()) return std::nullopt;
  d.conversion = format[pos++];
  return d;
}

// Rebuilds the directive for the host's snprintf, with the length that fits the C++ type passed
// rather than the one in the format. "%-*ld" with a width of 8 becomes "%-8lld".
std::string printf_spec(const Directive& d, std::string_view length) {
  std::string spec = "%" + d.flags;
  // A width of 0 is left out, since a written 0 would be read as the zero flag.
  if (d.width > 0) spec += std::to_string(d.width);
  if (d.precision >= 0) {
    spec += '.';
    spec += std::to_string(d.precision);
  }
  spec += length;
  spec += d.conversion;
  return spec;
}

// The spec must match T, because snprintf cannot check its variadic argument: "ll" for the long
// long types, no length for double.
template <class T>
std::string c_format(const std::string& spec, T value) {
  // 2112 bytes. The longest case is %f of a value near 1.8e308 with full precision: sign, 309
  // digits, point and 1024 decimals make 1335 characters.
  char buffer[2 * max_field + 64];
  int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  if (n < 0) return {};
  // snprintf returns the length it wanted to write, which may exceed the buffer, so the count is
  // capped at what was stored.
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// A real is cut toward zero, so -2.7 gives -2. The limit lies just under 2^63, about 9.22e18,
// beyond which the cast is undefined; such values, NaN and text give nullopt.
std::optional<std::int64_t> integer_of(const PrintArg& arg) {
  if (arg.kind() == PrintArg::Kind::Integer) return arg.integer();
  if (arg.kind() == PrintArg::Kind::Real && std::isfinite(arg.real()) &&
      std::fabs(arg.real()) < 9.2e18)
    return static_cast<std::int64_t>(arg.real());
  return std::nullopt;
}

std::optional<double> real_of(const PrintArg& arg) {
  if (arg.kind() == PrintArg::Kind::Real) return arg.real();
  if (arg.kind() == PrintArg::Kind::Integer) return static_cast<double>(arg.integer());
  return std::nullopt;
}

// Keeps the low bits and reads them as signed: 40000 under %d gives -25536, while %ld keeps 40000.
// The result is widened so that one "ll" spec serves every length.
long long narrow_signed(std::int64_t v, Length length) {
  switch (length) {
    case Length::Char:
      return static_cast<std::int8_t>(v);
    case Length::Short:
    case Length::Int:
      return static_cast<std::int16_t>(v);
    case Length::Long:
      return static_cast<std::int32_t>(v);
    case Length::LongLong:
      return v;
  }
  return v;
}

// The same cut without a sign: -1 gives 65535 under %u and 4294967295 under %lu.
unsigned long long narrow_unsigned(std::int64_t v, Length length) {
  switch (length) {
    case Length::Char:
      return static_cast<std::uint8_t>(v);
    case Length::Short:
    case Length::Int:
      return static_cast<std::uint16_t>(v);
    case Length::Long:
      return static_cast<std::uint32_t>(v);
    case Length::LongLong:
      return static_cast<std::uint64_t>(v);
  }
  return static_cast<std::uint64_t>(v);
}

// Counts the bytes that start a character; UTF-8 continuation bytes have the form 10xxxxxx.
std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < utf8.size(); ++pos) {
    // The count rises on lead bytes only, and the loop stops at the lead byte after the last
    // wanted character, so none is cut in half. With count 1, the bytes C3 A9 61 stop at position
    // 2.
    if ((static_cast<unsigned char>(utf8[pos]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return utf8.substr(0, pos);
}

// Widths count characters on the screen, not UTF-8 bytes.
std::string pad(const Directive& d, std::string_view text) {
  std::size_t shown = code_points(text);
  std::size_t width = static_cast<std::size_t>(std::max(d.width, 0));
  if (shown >= width) return std::string(text);
  std::string fill(width - shown, ' ');
  return d.flags.find('-') != std::string::npos ? std::string(text) + fill
                                                : fill + std::string(text);
}

// A missing argument, or one of a kind the conversion cannot use, prints as nothing, without
// padding.
std::string convert(const Directive& d, const PrintArg* arg) {
  if (!arg) return {};
  switch (d.conversion) {
    case 'd':
    case 'i': {
      auto v = integer_of(*arg);
      return v ? c_format(printf_spec(d, "ll"), narrow_signed(*v, d.length)) : std::string{};
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      auto v = integer_of(*arg);
      return v ? c_format(printf_spec(d, "ll"), narrow_unsigned(*v, d.length)) : std::string{};
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      auto v = real_of(*arg);
      return v ? c_format(printf_spec(d, ""), *v) : std::string{};
    }
    case 'c': {
      if (arg->kind() != PrintArg::Kind::Integer) return {};
      // The low byte is a CP866 code that may take several bytes in UTF-8, so padding is left to
      // pad() rather than to snprintf.
      char code = static_cast<char>(static_cast<std::uint8_t>(arg->integer()));
      return pad(d, cp866_to_utf8(std::string_view(&code, 1)));
    }
    case 's': {
      if (arg->kind() != PrintArg::Kind::Text) return {};
      std::string_view text = arg->text();
      // Precision limits characters, not bytes, and is applied before the padding: "%5.2s" of
      // "abc" gives three blanks and "ab".
      if (d.precision >= 0) text = first_code_points(text, static_cast<std::size_t>(d.precision));
      return pad(d, text);
    }
    default:  // %n, %p: nothing to show, and nothing is ever written through them
      return {};
  }
}

// 'n' and 'p' belong here so that they use up their argument and print nothing, instead of
// appearing as text.
bool is_conversion(char c) {
  return std::string_view("diuxXofFeEgGcsnp").find(c) != std::string_view::npos;
}

}  // namespace

std::string format_print(std::string_view format, std::initializer_list<PrintArg> args) {
  std::string out;
  ArgCursor cursor(args.begin(), args.end());
  std::size_t pos = 0;
  while (pos < format.size()) {
    std::size_t percent = format.find('%', pos);
    // With no '%' left, percent is npos and substr clamps the huge count to the rest of the text.
    out += format.substr(pos, percent - pos);
    if (percent == std::string_view::npos) break;
    pos = percent + 1;
    // Handled before parsing, so "%%" takes no argument.
    if (pos < format.size() && format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    auto directive = parse_directive(format, pos, cursor);
    // A lone '%' at the end also lands here. Arguments already taken by a '*' stay taken.
    if (!directive || !is_conversion(directive->conversion)) {
      // Not a conversion: shown as written, as the text it is.
      out += format.substr(percent, pos - percent);
      continue;
    }
    // The value is taken after parsing, so it follows the arguments used for width and precision.
    out += convert(*directive, cursor.take());
  }
  return out;
}

}  // namespace varnix::platform
