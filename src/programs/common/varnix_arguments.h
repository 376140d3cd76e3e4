#pragma once
// varnix's command line as varnix itself reads it, for the programs that
// look at it before a run: which argument is an option and which names a
// file.

#include <string_view>

namespace varnix {

// Whether `argument` is an option of varnix's rather than an input file, by
// varnix's own rule on this host, names taken in the working directory.
bool varnix_argument_is_option(std::string_view argument);

}  // namespace varnix
