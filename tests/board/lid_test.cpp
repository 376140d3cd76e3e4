// The fixture's lid over the board's socket: what the adapter's status lines
// show, what a board out of its socket does, a new board at each opening,
// and the lid file looked at on the machine's clock.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "board_fixture.h"

namespace board::testing {
namespace {

namespace fs = std::filesystem;
using varnix::platform::ModemStatus;

constexpr std::uint8_t probe = 0x00;
constexpr std::uint8_t yes = 0x55;
constexpr ModemStatus seated{true, true, true, false};
constexpr ModemStatus out{false, false, false, false};

bool all_erased(const SimBoard& board) {
  return std::all_of(board.flash().begin(), board.flash().end(),
                     [](std::uint8_t b) { return b == 0xFF; });
}

TEST(Lid, WithoutALidFileTheBoardIsAlwaysSeated) {
  HostSide host(two_wire());
  EXPECT_EQ(host.board.modem_status(), seated);
  EXPECT_EQ(host.exchange({probe}), Bytes{yes});
}

TEST(Lid, OpenTheBoardAnswersNothingAndTakesNothingClosedItStartsAfresh) {
  HostSide host(loader_board());
  host.board.set_lid(false, host.now);
  EXPECT_EQ(host.board.modem_status(), out);
  // Address 8000h, length 1, write 5Ah: nothing is written, nothing answered.
  EXPECT_TRUE(host.exchange({0x02, 0x80, 0x00, 0x03, 0x01, 0x09, 0x5A}).empty());
  EXPECT_EQ(host.board.flash()[0x8000], 0xFF);
  host.board.set_lid(true, host.now);
  EXPECT_EQ(host.board.modem_status(), seated);
  EXPECT_EQ(host.board.state(), BoardState::SecondaryLoader);
  EXPECT_EQ(host.exchange({0x02, 0x80, 0x00, 0x03, 0x01, 0x09, 0x5A}), (Bytes{0x01, 0x5A}));
}

TEST(Lid, OnOneWireTheJoinedLineStillEchoesWithTheBoardOut) {
  HostSide host;
  host.board.set_lid(false, host.now);
  EXPECT_EQ(host.exchange({probe}), Bytes{probe});
}

TEST(Lid, ANewBoardComesWhenTheLidOpensOnlyWhenAskedFor) {
  for (const bool new_board : {false, true}) {
    BoardConfig config = loader_board();
    config.new_board = new_board;
    HostSide host(config);
    host.board.flash()[0x8000] = 0x5A;
    host.board.set_lid(false, host.now);
    host.board.set_lid(true, host.now);
    EXPECT_EQ(all_erased(host.board), new_board) << new_board;
  }
}

class LidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("varnix-lid-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    lid = dir / "socket.lid";
  }
  void TearDown() override { fs::remove_all(dir); }
  BoardConfig with_lid() {
    BoardConfig config = two_wire();
    config.lid_file = lid;
    return config;
  }
  fs::path dir;
  fs::path lid;
};

TEST_F(LidFile, TheFileAsItIsAtTheStartDecidesTheLid) {
  HostSide open(with_lid());
  EXPECT_FALSE(open.board.lid_closed());
  std::ofstream(lid).put('\n');
  HostSide closed(with_lid());
  EXPECT_TRUE(closed.board.lid_closed());
}

TEST_F(LidFile, TheLidFileIsLookedAtEveryFewMillisecondsOfTheMachinesTime) {
  HostSide host(with_lid());
  host.wait(lid_look_interval);
  std::ofstream(lid).put('\n');
  host.wait(lid_look_interval / 2);
  EXPECT_FALSE(host.board.lid_closed());  // not looked at again yet
  host.wait(lid_look_interval / 2);
  EXPECT_TRUE(host.board.lid_closed());
  fs::remove(lid);
  host.wait(lid_look_interval);
  EXPECT_EQ(host.board.modem_status(), out);
}

TEST_F(LidFile, AnErasedFlashFileIsANewBoard) {
  const fs::path file = dir / "board.bin";
  std::ofstream(file, std::ios::binary) << std::string(flash_size, '\0');
  std::string error;
  ASSERT_TRUE(erase_flash_file(file, error)) << error;
  SimBoard board;
  board.flash()[0] = 0;
  ASSERT_TRUE(board.load_flash(file, error)) << error;
  EXPECT_TRUE(all_erased(board));
  EXPECT_FALSE(erase_flash_file(dir / "missing-dir" / "board.bin", error));
  EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
}

}  // namespace
}  // namespace board::testing
