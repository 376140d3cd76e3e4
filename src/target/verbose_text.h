#pragma once
// Console output of the target operations that the -m option silences.

#include <string_view>

#include "common/settings.h"
#include "platform/platform.h"

namespace varnix {

template <class... Args>
void verbose_text(std::string_view format, const Args&... args) {
  if (settings.verbose != 0) platform::console_print(format, args...);
}

}  // namespace varnix
