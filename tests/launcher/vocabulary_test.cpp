// The words that varnix and varnix-gang share.

#include "programs/common/vocabulary.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace varnix {
namespace {

// Checks that the shared words map the same way in both directions. Each agreed name is read into
// a FailureKind and must be written back letter for letter, while run phases and progress steps
// are reduced to the phase they belong to.
TEST(Vocabulary, TheFailureKindsAreTheAgreedNamesAndReadBack) {
  const std::vector<std::string> agreed = {"no-answer",     "upload-refused",  "erase-failed",
                                           "write-refused", "verify-mismatch", "lost-line",
                                           "operator-stop", "signal",          "host",
                                           "output",        "input",           "option"};
  for (const std::string& name : agreed) {
    const std::optional<FailureKind> kind = failure_kind_named(name);
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(failure_kind_name(*kind), name);
  }
  // A word outside the list gives an empty optional, not a default kind.
  EXPECT_EQ(failure_kind_named("Неудачн"), std::nullopt);
  EXPECT_EQ(failure_kind_named(""), std::nullopt);
}

TEST(Vocabulary, ARunPhaseAndAStepNameTheirPhase) {
  EXPECT_EQ(phase_of(RunPhase::ResetPrompt), Phase::Reset);
  EXPECT_EQ(phase_of(RunPhase::Closing), Phase::Done);
  // The bootstrap and the operation are named by their steps.
  EXPECT_EQ(phase_of(RunPhase::Bootstrap), std::nullopt);
  // With no phase here, the name has to come from the ProgressStep, as below.
  EXPECT_EQ(phase_of(RunPhase::Operation), std::nullopt);
  EXPECT_EQ(phase_name(phase_of(platform::ProgressStep::Upload)), "upload");
  EXPECT_EQ(phase_name(phase_of(platform::ProgressStep::Read)), "read");
}

}  // namespace
}  // namespace varnix
