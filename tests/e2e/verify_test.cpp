// --verify as a user runs it: a FLASH cell that does not program fails the
// run that the write's own check would have passed.

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Verify : public E2eTest {};

TEST_F(Verify, ASoundWriteIsCheckedAndSucceeds) {
  const RunResult r = run_sim({"FIRM.HEX", "--verify"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Записано: 2529 байт"));
  EXPECT_THAT(r.out, HasSubstr("Проверка ... ["));
  EXPECT_THAT(r.out, HasSubstr("Проверено: 2529 байт; время проверки: "));
  EXPECT_TRUE(same_sound(sounds(), success_signal()));
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
}

TEST_F(Verify, ACellThatDoesNotProgramFailsTheRun) {
  const RunResult r = run_sim({"FIRM.HEX", "--verify", "--sim-fault=stuck-bit=8000:04"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Записано: 2529 байт"));
  EXPECT_THAT(r.out, HasSubstr("ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1\n"
                               "Неудачная запись!\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Проверено")));
  EXPECT_TRUE(same_sound(sounds(), failure_signal()));
}

// What the check is for: the write's own sums are of what the loader received.
TEST_F(Verify, WithoutItTheSameCellGoesUnnoticed) {
  const RunResult r = run_sim({"FIRM.HEX", "--sim-fault=stuck-bit=8000:04"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash()[0x8000], 0xC7);
}

}  // namespace
}  // namespace varnix::e2e
