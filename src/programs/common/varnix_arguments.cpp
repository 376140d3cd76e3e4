#include "programs/common/varnix_arguments.h"

#include <filesystem>
#include <system_error>

#include "platform/host/dos_files.h"
#include "platform/host/native_file.h"
#include "varnix/app/cmdline.h"

namespace varnix {

namespace {

// As varnix's own existence test takes a name: anything there but a directory.
bool names_a_file(std::string_view name) {
  std::error_code error;
  const auto status = std::filesystem::status(platform::dos_resolve(name, {}), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

bool varnix_argument_is_option(std::string_view argument) {
  return argument_is_option(argument, platform::native_file::paths_begin_with_slash(),
                            names_a_file);
}

}  // namespace varnix
