/*
 * Checks fault injection from both ends: the text that names the faults, and the wire behaviour of
 * a board that has them. The ParseFaults tests turn strings into a Faults value and look at its
 * fields. The others put a Faults value into a BoardConfig, let HostSide send bytes on its own
 * clock, and compare what comes back and what flash holds. Counted faults start at 1, and every
 * exchange on the same HostSide moves the count on, so the order of the exchanges matters.
 */
#include "board_fixture.h"

namespace board::testing {
namespace {

TEST(ParseFaults, TakesEveryNamedFault) {
  Faults faults;
  std::string error;
  // Each counted fault gets a different number, 3 to 7, so a value stored in the wrong field shows
  // up.
  ASSERT_TRUE(
      parse_faults("silent,frame-fe,wrong-sum=3,erase-fails,erase-never-ends,lost-echo=4,noise=5,"
                   "short-read=6,reset=7",
                   faults, error))
      << error;
  EXPECT_TRUE(faults.silent);
  EXPECT_TRUE(faults.frame_answer_fe);
  EXPECT_EQ(faults.wrong_sum_block, 3);
  // Both wrong-sum forms store their number in wrong_sum_block; only this flag tells them apart.
  EXPECT_FALSE(faults.wrong_sum_always);
  EXPECT_TRUE(faults.erase_fails);
  EXPECT_TRUE(faults.erase_never_ends);
  EXPECT_EQ(faults.lost_echo_byte, 4);
  EXPECT_EQ(faults.noise_after_byte, 5);
  EXPECT_EQ(faults.short_read_block, 6);
  EXPECT_EQ(faults.reset_after_byte, 7);

  ASSERT_TRUE(parse_faults("wrong-sum-always=2", faults, error));
  EXPECT_EQ(faults.wrong_sum_block, 2);
  EXPECT_TRUE(faults.wrong_sum_always);
}

TEST(ParseFaults, RejectsBadNamesAndValuesAndChangesNothing) {
  // Covers unknown names, an empty item between or after commas, a count that is missing, zero,
  // negative, too large or followed by junk, and a value given to a fault that takes none.
  const char* bad[] = {"",
                       "bogus",
                       "silent,",
                       "noise",
                       "noise=",
                       "noise=0",
                       "noise=-1",
                       "noise=2x",
                       "silent=1",
                       "reset=99999999999",
                       "frame-fe,,silent"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Faults faults;
    std::string error;
    EXPECT_FALSE(parse_faults(text, faults, error));
    EXPECT_FALSE(error.empty());
    // "silent," and "frame-fe,,silent" open with a good item, so these two checks show that
    // nothing before the bad item is kept.
    EXPECT_FALSE(faults.silent);
    EXPECT_FALSE(faults.frame_answer_fe);
  }
}

TEST(ParseFaults, AStuckBitTakesAHexAddressAndMask) {
  Faults faults;
  std::string error;
  ASSERT_TRUE(parse_faults("stuck-bit=8000:04", faults, error)) << error;
  ASSERT_TRUE(faults.stuck_bits);
  EXPECT_EQ(faults.stuck_bits->address, 0x8000);
  EXPECT_EQ(faults.stuck_bits->mask, 0x04);
  // Hex digits are taken in either case.
  ASSERT_TRUE(parse_faults("stuck-bit=fffe:FF", faults, error)) << error;
  EXPECT_EQ(faults.stuck_bits->address, 0xFFFE);
  EXPECT_EQ(faults.stuck_bits->mask, 0xFF);
  // Both parts must be there and nothing may follow them. 10000h does not fit a 16-bit address,
  // 100h does not fit a byte, and a mask of 00h would hold no bit.
  for (const char* text :
       {"stuck-bit", "stuck-bit=8000", "stuck-bit=8000:", "stuck-bit=:04", "stuck-bit=10000:04",
        "stuck-bit=8000:100", "stuck-bit=8000:00", "stuck-bit=80g0:04", "stuck-bit=8000:04:01"}) {
    Faults untouched;
    EXPECT_FALSE(parse_faults(text, untouched, error)) << text;
    EXPECT_NE(error.find("ADDR:MASK"), std::string::npos) << error;
    EXPECT_FALSE(untouched.stuck_bits) << text;
  }
}

// Programming leaves the stuck bits set; the loader still answers with the
// sum of what it received, so only a read shows the cell.
TEST(StuckBit, TheCellKeepsItsBitsAndTheAnswersStayRight) {
  // The same C3h goes to 8000h and 8001h, and only the second cell has the fault: C3h or 04h is
  // C7h. The answered sum is C3h + C3h + 00h = 186h, cut to 86h; a sum over the cells would have
  // been 8Ah. The write moves the address on, so the read sets it back to 8000h.
  Faults faults;
  faults.stuck_bits = Faults::StuckBits{0x8001, 0x04};
  HostSide host(loader_board(faults));
  EXPECT_EQ(host.exchange({0x02, 0x80, 0x00, 0x03, 0x03, 0x09, 0xC3, 0xC3, 0x00}),
            (Bytes{0x03, 0x86}));
  EXPECT_EQ(host.board.flash()[0x8000], 0xC3);
  EXPECT_EQ(host.board.flash()[0x8001], 0xC7);
  EXPECT_EQ(host.board.flash()[0x8002], 0x00);
  EXPECT_EQ(host.exchange({0x03, 0x03, 0x02, 0x80, 0x00, 0x04}), (Bytes{0xC3, 0xC7, 0x00}));
}

TEST(ParseFaults, HelpNamesEveryFault) {
  const std::string help = fault_help();
  // Kept by hand: the help text of a new fault is checked only once its name is added here.
  for (const char* name : {"silent", "frame-fe", "wrong-sum=N", "wrong-sum-always=N", "erase-fails",
                           "erase-never-ends", "lost-echo=N", "noise=N", "short-read=N", "reset=N",
                           "stuck-bit=ADDR:MASK"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture. A test whose fault
// depends on a run-time value fills its Faults directly.
Faults with(void (*set)(Faults&)) {
  Faults faults;
  set(faults);
  return faults;
}

TEST(BoardFaults, SilentBoardStillEchoesOnAJoinedLine) {
  const Faults silent = with([](Faults& f) { f.silent = true; });
  HostSide one(BoardConfig{LineWires::OneWire, BoardState::RomLoader, silent});
  EXPECT_EQ(one.exchange({0x00}, 600 * ms), Bytes{0x00});
  HostSide two(two_wire(BoardState::SecondaryLoader, silent));
  // Set page and whole-FLASH erase both answer on a board without the fault. The 600 ms outlast
  // the 500 ms erase, so a late final answer would be seen too.
  EXPECT_EQ(two.exchange({0x0A, 0x01, 0x08}, 600 * ms), Bytes{});
}

TEST(BoardFaults, FrameFeRefusesFramesButAnswersTheProbe) {
  HostSide host(two_wire(BoardState::RomLoader, with([](Faults& f) { f.frame_answer_fe = true; })));
  EXPECT_EQ(host.exchange({0x00}), Bytes{0x55});
  EXPECT_EQ(host.exchange(load_header_f400), Bytes{0xFE});
}

TEST(BoardFaults, WrongSumOnceOrAlways) {
  struct Case {
    bool always;
    Bytes second_block_answers;
  };
  // The right sum of the second block is 11h and the wrong one 12h. In the first case a single
  // wrong sum is followed by the right one, without another byte from the host; in the second,
  // three wrong sums come and no right one.
  for (const Case& c : {Case{false, {0x01, 0x12, 0x11}}, Case{true, {0x01, 0x12, 0x12, 0x12}}}) {
    SCOPED_TRACE(c.always);
    Faults faults;
    faults.wrong_sum_block = 2;
    faults.wrong_sum_always = c.always;
    HostSide host(loader_board(faults));
    EXPECT_EQ(host.exchange({0x02, 0x00, 0x00, 0x03, 0x01, 0x09, 0x10}), (Bytes{0x01, 0x10}));
    EXPECT_EQ(host.exchange({0x09, 0x11}), c.second_block_answers);
    // The fault belongs to block 2 alone, even with the always flag: the third block gets its
    // right sum, 12h, at once.
    EXPECT_EQ(host.exchange({0x09, 0x12}), (Bytes{0x01, 0x12}));
  }
}

TEST(BoardFaults, FailedEraseEndsWith00AndLeavesFlash) {
  HostSide host(loader_board(with([](Faults& f) { f.erase_fails = true; })));
  // Erased flash reads FFh, so the cell is cleared first; otherwise an erase that did go through
  // would not show.
  host.board.flash()[0x0010] = 0x00;
  EXPECT_EQ(host.exchange({0x02, 0x00, 0x10, 0x07}, 100 * ms), (Bytes{0x01, 0x01, 0x00}));
  EXPECT_EQ(host.board.flash()[0x0010], 0x00);
}

TEST(BoardFaults, EndlessEraseStaysBusy) {
  HostSide host(loader_board(with([](Faults& f) { f.erase_never_ends = true; })));
  host.board.flash()[0x0010] = 0x00;
  const Bytes got = host.exchange({0x08}, 3000 * ms);
  // At one busy answer every 25 ms, 3000 ms bring about 120, well over the bound.
  EXPECT_GT(got.size(), 60u);  // more than the host ever polls
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return b == 0x01; }));
  EXPECT_TRUE(host.board.next_event().has_value());
  EXPECT_EQ(host.board.flash()[0x0010], 0x00);
}

TEST(BoardFaults, LostEchoAndNoiseOnTheLine) {
  HostSide lost(BoardConfig{LineWires::OneWire, BoardState::SecondaryLoader,
                            with([](Faults& f) { f.lost_echo_byte = 2; })});
  // Only the echo of 12h is missing; the board still takes the byte. Had it lost it, 34h 0Ah would
  // have become the address and the last byte would not have been answered as a page.
  EXPECT_EQ(lost.exchange({0x02, 0x12, 0x34, 0x0A, 0x09}), (Bytes{0x02, 0x34, 0x0A, 0x09, 0x09}));

  // The stray byte comes after the probe's echo and before its answer.
  HostSide noisy(BoardConfig{LineWires::OneWire, BoardState::RomLoader,
                             with([](Faults& f) { f.noise_after_byte = 1; })});
  const Bytes got = noisy.exchange({0x00});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 0x00);
  // The stray value itself is left open, but 55h would pass for the probe's answer.
  EXPECT_NE(got[1], 0x55);
  EXPECT_EQ(got[2], 0x55);
}

TEST(BoardFaults, ShortReadCutsOnlyThatBlock) {
  HostSide host(loader_board(with([](Faults& f) { f.short_read_block = 1; })));
  EXPECT_EQ(host.exchange({0x03, 0x80, 0x02, 0x00, 0x00, 0x04}, 50 * ms).size(), 127u);
  // Sets only the address; the length of 80h from the first read still holds.
  EXPECT_EQ(host.exchange({0x02, 0x00, 0x00, 0x04}, 50 * ms).size(), 128u);
}

TEST(BoardFaults, ResetDropsTheLoaderAndWhatItWasSending) {
  Faults faults;
  // The six command bytes count as well, so the 77h is the seventh.
  faults.reset_after_byte = 7;
  HostSide host(loader_board(faults));
  host.send({0x03, 0x80, 0x02, 0x00, 0x00, 0x04});
  // A character lasts about 0.19 ms, so some 26 of the 128 bytes are out by now and the reset
  // falls inside the block.
  host.wait(5 * ms);
  host.send({0x77});  // the board resets while it streams the block
  host.wait(50 * ms);
  EXPECT_LT(host.take().size(), 128u);
  EXPECT_EQ(host.board.state(), BoardState::RomLoader);
  // The secondary loader would echo the page; the ROM loader stays silent until it is probed.
  EXPECT_EQ(host.exchange({0x0A, 0x01}, 100 * ms), Bytes{});
  EXPECT_EQ(host.exchange({0x00}), Bytes{0x55});
}

}  // namespace
}  // namespace board::testing
