/*
 * Draws the misbehaviour of each board's run from a seeded generator and checks the FLASH files
 * and inputs against copies taken at SetUp. The texts from board_case are shell lines for the
 * script of varnix_running_first.
 */
#include "tests/support/gang_soak.h"

#include <algorithm>
#include <cstdlib>

namespace varnix::e2e {

int soak_setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::string SoakDraw::board_case() {
  static const std::vector<std::string> faults = {
      "silent",           "frame-fe",         "erase-fails",
      "erase-never-ends", "wrong-sum=",       "wrong-sum-always=",
      "lost-echo=",       "noise=",           "short-read=",
      "reset=",           "stuck-bit=8010:01"};
  // Runs that die, stop or fall silent, and runs that end 0 without
  // writing, past whatever the gang can see in their arguments.
  static const std::vector<std::string> others = {"kill -KILL $$", "kill -STOP $$", "exit 0",
                                                  "set -- \"$@\" -tq",
                                                  "set -- \"$@\" --list-ports"};
  // Of the 100 equally likely values, 0 to 54 give a plain run, 55 to 87 a board fault and 88 to
  // 99 one of the others.
  const int draw = between(0, 99);
  if (draw < 55) return "";
  if (draw < 88) {
    std::string fault = pick(faults);
    // A trailing '=' asks for a number, so "noise=" may become "noise=250"; the rest are complete
    // as they stand.
    if (fault.back() == '=') fault += std::to_string(between(1, 3000));
    return "set -- \"$@\" --sim-fault=" + fault;
  }
  return pick(others);
}

void GangSoakTest::SetUp() {
  E2eTest::SetUp();
  use_program(VARNIX_GANG_BINARY);
  firmware_ = read("FIRM.HEX");
  loader_ = read("qorvinp.bin");
  image_ = hex_image("FIRM.HEX");
}

std::string GangSoakTest::flash_difference(const Bytes& flash) const {
  Image held = blank_image();
  std::copy_n(flash.begin(), std::min(flash.size(), held.size()), held.begin());
  // The size is compared too, because a short file padded with FFh could equal the image; the
  // difference is then reported at 65536.
  if (held == image_ && flash.size() == held.size()) return "";
  const auto differs = std::mismatch(held.begin(), held.end(), image_.begin()).first;
  return "its FLASH file holds " + std::to_string(flash.size()) +
         " bytes, the first difference at " + std::to_string(differs - held.begin());
}

bool GangSoakTest::inputs_changed() {
  if (read("FIRM.HEX") == firmware_ && read("qorvinp.bin") == loader_) return false;
  write("FIRM.HEX", firmware_);
  write("qorvinp.bin", loader_);
  return true;
}

}  // namespace varnix::e2e
