#pragma once
// One value of a formatted print, as VARNIX passes it.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnix::platform {

// One value for console_print. Integers keep their value and the conversion
// decides the width, as in the original 16-bit program: %d %u %x %X %hX take
// 16 bits (so -2 with %x is fffe), %ld %lu %lx take 32 bits.
class PrintArg {
 public:
  enum class Kind { Integer, Real, Text };

  template <std::integral T>
  PrintArg(T value) : kind_(Kind::Integer), integer_(static_cast<std::int64_t>(value)) {}
  template <std::floating_point T>
  PrintArg(T value) : kind_(Kind::Real), real_(static_cast<double>(value)) {}
  PrintArg(const char* text) : kind_(Kind::Text), text_(text ? text : "(null)") {}
  PrintArg(const std::string& text) : kind_(Kind::Text), text_(text) {}

  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
  std::string_view text_;
};

}  // namespace varnix::platform
