// The process's standard streams on Windows: one that is closed is opened on
// the NUL device.

#include <fcntl.h>
#include <io.h>

#include "platform/host/standard_streams.h"

namespace varnix::platform {

bool open_closed_standard_streams() {
  bool all = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    const int null = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (null < 0) {
      all = false;
      continue;
    }
    if (null != fd) {
      all = _dup2(null, fd) == 0 && all;
      _close(null);
    }
  }
  return all;
}

}  // namespace varnix::platform
