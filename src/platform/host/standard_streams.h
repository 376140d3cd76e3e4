#pragma once
// The process's standard descriptors, before anything else is opened.

namespace varnix::platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (stdin for
// reading, the others for writing), so that no device or file opened later
// takes its number: a serial device on descriptor 1 would get the console's
// text, one on descriptor 0 would give its bytes as keys. false when one of
// them could not be opened.
bool open_closed_standard_streams();

}  // namespace varnix::platform
