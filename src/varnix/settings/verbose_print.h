#pragma once
// Messages that appear only while `verbose` is on (-m silences them).

#include <string_view>

#include "platform/platform.h"
#include "varnix/settings/settings.h"

namespace varnix {

template <class... Args>
void verbose_print(std::string_view format, const Args&... args) {
  if (settings.verbose) platform::console_print(format, args...);
}

}  // namespace varnix
