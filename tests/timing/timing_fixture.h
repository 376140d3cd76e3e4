#pragma once

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "varnix/timing/timing.h"

namespace varnix::testing {

// A fresh virtual PC with the timing records as at program start.
class TimingTest : public ::testing::Test {
 protected:
  TimingTest() { timing_records_reset(); }

  platform::Machine machine{platform::MachineConfig{}};
  platform::MachineBinding binding{machine};
};

}  // namespace varnix::testing
