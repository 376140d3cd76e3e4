#pragma once
// Key codes the keyboard calls hand out themselves.

#include <cstdint>

namespace varnix::platform {

constexpr std::uint8_t key_escape = 0x1B;

}  // namespace varnix::platform
