#pragma once
// The steps of a run that a host may follow as they go (a program that drives
// many runs draws a table from them): each step's start and, for the steps
// with a progress bar, the bytes done of their total.

#include <cstdint>

namespace varnix::platform {

enum class ProgressStep : std::uint8_t {
  Probe,   // the ROM bootstrap loader looked for
  Upload,  // the secondary loader sent to the target's RAM
  Erase,   // a FLASH sector, or the whole FLASH, being erased
  Write,   // the image's blocks sent
  Verify,  // what was written read back and compared
  Read,    // the memory read back into a file
};

}  // namespace varnix::platform
