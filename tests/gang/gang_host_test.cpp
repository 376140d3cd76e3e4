// The gang's host side on every system: a child run through its pipes (the
// keys, the console, the host messages and the progress descriptor), and
// the gang itself started that way with simulated boards on the virtual
// clock, as a line's script starts it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "programs/varnix-gang/board_run.h"
#include "programs/varnix-gang/operator.h"
#include "programs/varnix-gang/progress_event.h"
#include "programs/varnix-gang/run_wait.h"
#include "tests/support/temp_directory.h"

namespace gang {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr auto slice = std::chrono::milliseconds(50);

struct Finished {
  int exit_code = -1;
  std::string progress;
  std::string console;
  std::string host;
};

// One child run to its end through the gang's own wait, the stop never set.
Finished run_child(const std::string& program, const std::vector<std::string>& args,
                   std::optional<char> key, WaitHandle never_ready) {
  BoardRun run;
  std::string error;
  Finished result;
  if (!run.start(program, args, error)) {
    ADD_FAILURE() << error;
    return result;
  }
  if (key) {
    run.give_key(*key);
  } else {
    run.end_keys();
  }
  while (!run.outputs_closed()) {
    wait_for_runs(run.watched(), never_ready, slice);
    run.take_progress(result.progress);
    run.take_outputs(result.console, result.host);
  }
  result.exit_code = run.wait();
  return result;
}

// The stop that the runs are waited with is the gang's own, which no one
// sets here.
class GangHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = varnix::testing::make_temp_directory("gang-host");
    home_ = fs::current_path();
    for (const char* name : {"FIRM.HEX", "qorvinp.bin"})
      fs::copy_file(fs::path(VARNIX_SOURCE_DIR) / "examples" / name, dir_ / name);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  Finished gang(std::vector<std::string> args, std::optional<char> key = '\n') const {
    args.insert(args.begin(), VARNIX_GANG_BINARY);
    args.push_back("--clock=virtual");
    args.push_back("--varnix=" + std::string(VARNIX_BINARY));
    return run_child(VARNIX_GANG_BINARY, args, key, stop_.wait_handle());
  }

  std::string file(const fs::path& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  fs::path home_;
  StopSignals stop_;
};

TEST_F(GangHost, AChildsProgressComesOnItsDescriptorBesideItsConsole) {
  const Finished r = run_child(
      VARNIX_BINARY,
      {VARNIX_BINARY, "--port=sim", "--sim-flash=board.bin", "--clock=virtual", "--charset=UTF-8",
       "--progress=fd:" + std::to_string(child_progress_fd), "FIRM.HEX", "-q"},
      '\n', stop_.wait_handle());
  EXPECT_EQ(r.exit_code, 0) << r.console << r.host;
  LineSplitter lines;
  lines.add(r.progress);
  std::optional<ProgressEvent> last;
  while (auto line = lines.next()) last = parse_progress_line(*line);
  ASSERT_TRUE(last) << r.progress;
  EXPECT_EQ(last->phase, "end");
  EXPECT_EQ(last->exit_code, 0);
  EXPECT_THAT(r.console, HasSubstr("Записано: 2529 байт"));
}

// Names with spaces reach the child as they were given.
TEST_F(GangHost, EveryBoardIsProgrammedWhateverItsFileIsNamed) {
  fs::create_directory(dir_ / "sub dir");
  for (const std::string name : {"plain.bin", "with space.bin", "sub dir/board.bin"}) {
    SCOPED_TRACE(name);
    const Finished r = gang({"--port=sim:" + name, "--port=sim:second.bin", "FIRM.HEX", "-q"});
    EXPECT_EQ(r.exit_code, 0) << r.console << r.host;
    EXPECT_THAT(r.console, HasSubstr("Запрограммировано плат: 2 из 2\n"));
    EXPECT_EQ(file(name).size(), file("second.bin").size());
    EXPECT_FALSE(file(name).empty());
    fs::remove(dir_ / "second.bin");
  }
}

TEST_F(GangHost, ASilentBoardFailsTheSetWithItsReason) {
  const Finished r =
      gang({"--port=sim:a.bin", "--port=sim:b.bin", "FIRM.HEX", "-q", "--sim-fault=silent"});
  EXPECT_EQ(r.exit_code, 1) << r.console << r.host;
  EXPECT_THAT(r.console, HasSubstr("Запрограммировано плат: 0 из 2\n"
                                   "  плата 1, порт sim:a.bin: Поиск bootstrap loader ... "
                                   "неудачно\n"));
}

TEST_F(GangHost, NoKeyForTheResetTouchesNoBoard) {
  const Finished r = gang({"--port=sim:a.bin", "FIRM.HEX", "-q"}, std::nullopt);
  EXPECT_EQ(r.exit_code, 1) << r.console << r.host;
  EXPECT_THAT(r.console, HasSubstr("не завершено, сброс не подтвержден"));
  EXPECT_FALSE(fs::exists(dir_ / "a.bin"));
}

}  // namespace
}  // namespace gang
