#include <cerrno>
#include <cstring>

#include "platform/line/trace_file.h"

namespace varnix::platform {

// Binary: every line ends in LF alone, as on any other host.
std::FILE* open_trace_file(const std::filesystem::path& path, std::string& why) {
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
  if (file == nullptr) why = std::strerror(errno);
  return file;
}

}  // namespace varnix::platform
