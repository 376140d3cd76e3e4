#pragma once
// SHA-256 of a file's bytes, as the records and the locks name a file: the
// system's own implementation (libcrypto on POSIX hosts, BCrypt on Windows),
// never one of ours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnix::platform {

constexpr std::size_t sha256_digits = 64;

// 64 lower-case hexadecimal digits; empty when the system's hash failed.
std::string sha256_hex(const std::uint8_t* bytes, std::size_t count);

// A hash as typed (upper or lower case) in the digits sha256_hex gives;
// none when it is not 64 hexadecimal digits.
std::optional<std::string> sha256_text(std::string_view typed);

}  // namespace varnix::platform
