#pragma once
// The host's lines on stderr ("varnix: ..."), kept in the order said for the
// run record: the launcher's own and those of the machine's file and device
// layers (host_report), which the machine prints itself.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace varnix {

class StderrLog {
 public:
  // The machine whose reports go in among the launcher's lines; nullptr
  // once it is gone (what it said is kept).
  void follow(const platform::Machine* machine);
  // "varnix: message" on stderr, and kept.
  void say(const std::string& message);
  // Every line said so far, the machine's included, without "varnix: ".
  const std::vector<std::string>& lines();

 private:
  void catch_up();

  const platform::Machine* machine_ = nullptr;
  std::size_t machine_seen_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace varnix
