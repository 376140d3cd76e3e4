#pragma once
// What the gang's fault soaks share: their settings from the environment, a
// seeded draw of what a board's run does besides its work, and a fixture
// that keeps the inputs and the image the boards must end with.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {

// The environment's number `name`, or `fallback` where it is not set.
int soak_setting(const char* name, int fallback);

// Every draw of a soak, from one seed, so that a failure comes again.
class SoakDraw {
 public:
  explicit SoakDraw(int seed) : random_(static_cast<std::mt19937::result_type>(seed)) {}

  template <typename T>
  const T& pick(const std::vector<T>& choices) {
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random_)];
  }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A line of shell that a board's run does first: a fault of the simulated
  // board, or a varnix that dies, stops or ends 0 without writing; "" for a
  // run that only works.
  std::string board_case();

 private:
  std::mt19937 random_;
};

class GangSoakTest : public E2eTest {
 protected:
  void SetUp() override;

  // Where a board's FLASH file differs from the image ("" where it holds it).
  std::string flash_difference(const Bytes& flash) const;
  // Whether an input changed since the soak began; puts them back for the
  // next round.
  bool inputs_changed();

 private:
  Bytes firmware_;
  Bytes loader_;
  Image image_{};
};

}  // namespace varnix::e2e
