// The layer rule of scripts/check-layers, asked of includes that need not
// exist: the programs' shared room sits between VARNIX's app and the programs.

#include <gmock/gmock.h>

#include "tests/install/shell.h"

namespace varnix::install {
namespace {

// Runs scripts/check-layers once for each pair of an including file and its target, and compares
// the verdict, given as the exit code, with the one the table expects.
struct Include {
  const char* file;
  const char* target;
  bool allowed;
};

TEST(Layers, TheProgramsSharedRoomIsRankedBetweenTheAppAndThePrograms) {
  // Both directions are asked: the programs may include the common folder and it may include the
  // app, but neither the reverse nor one program including another is allowed.
  const Include includes[] = {
      {"src/programs/varnix/main.cpp", "src/programs/common/vocabulary.h", true},
      {"src/programs/varnix-gang/gang.cpp", "src/programs/common/vocabulary.h", true},
      {"src/programs/varnix-board/main.cpp", "src/programs/common/vocabulary.h", true},
      {"src/programs/common/vocabulary.h", "src/varnix/app/run.h", true},
      {"src/programs/common/vocabulary.h", "board/board.h", true},
      {"src/programs/common/vocabulary.h", "src/programs/varnix/run_record.h", false},
      {"src/programs/common/vocabulary.cpp", "src/programs/varnix-gang/gang.h", false},
      {"src/programs/common/vocabulary.cpp", "src/programs/varnix-board/options.h", false},
      {"src/varnix/app/run.cpp", "src/programs/common/vocabulary.h", false},
      {"src/programs/varnix-gang/gang.cpp", "src/programs/varnix/run_record.h", false},
  };
  for (const Include& include : includes) {
    const Shell result = shell("python3 '" VARNIX_SOURCE_DIR "/scripts/check-layers' --rule " +
                               std::string(include.file) + " " + include.target);
    // Exit code 0 means allowed, any other refused. The allowed rows also show that the script
    // ran, since one that fails to start would satisfy the refused rows alone.
    EXPECT_EQ(result.exit_code == 0, include.allowed)
        << include.file << " -> " << include.target << ": " << result.out;
  }
}

}  // namespace
}  // namespace varnix::install
