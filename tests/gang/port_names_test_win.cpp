// The boards' COM names on Windows: every spelling of one port is one
// device, and a pattern takes the port list's names in number order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "programs/varnix-gang/board_ports.h"

namespace gang {
namespace {

namespace pf = varnix::platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<pf::SerialPortInfo> listed(std::initializer_list<const char*> names) {
  std::vector<pf::SerialPortInfo> list;
  for (const char* name : names) {
    pf::SerialPortInfo info;
    info.path = name;
    list.push_back(info);
  }
  return list;
}

TEST(ComNames, EverySpellingOfAPortIsOneDevice) {
  for (const char* spelling : {"COM7", "com7", "\\\\.\\COM7", "\\\\.\\com7"})
    EXPECT_EQ(device_identity(spelling), "COM7") << spelling;
}

TEST(ComNames, APatternTakesTheListedPortsInNumberOrder) {
  const auto list = listed({"COM10", "COM3", "COM2", "LPT1"});
  EXPECT_THAT(expand_port_glob("COM*", list), ElementsAre("COM2", "COM3", "COM10"));
  EXPECT_THAT(expand_port_glob("com?", list), ElementsAre("COM2", "COM3"));
  EXPECT_THAT(expand_port_glob("\\\\.\\COM1*", list), ElementsAre("COM10"));
  EXPECT_THAT(expand_port_glob("COM9*", list), ElementsAre());
}

TEST(ComNames, APortThatIsNotThereIsRefused) {
  EXPECT_THAT(port_problem("COM250").value_or(""), HasSubstr("COM250 cannot be a board's port"));
}

}  // namespace
}  // namespace gang
