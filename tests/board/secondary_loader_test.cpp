/*
 * Drives the secondary loader's one-byte commands and checks answers, timing and flash. In the
 * sequences 02h sets the address, 03h the length, 09h writes, 04h reads, 07h erases a sector, 08h
 * erases everything and 0Ah sets the page. Address and length stay set between commands, and a
 * read or write moves the address on by the length, so later exchanges build on earlier ones.
 */
#include "board_fixture.h"

namespace board::testing {
namespace {

TEST(SecondaryLoader, WriteBlockAnswersLengthThenSumAndProgramsFlash) {
  HostSide host(loader_board());
  EXPECT_EQ(host.exchange({0x02, 0x80, 0x00, 0x03, 0x01, 0x09, 0x5A}), (Bytes{0x01, 0x5A}));
  EXPECT_EQ(host.board.flash()[0x8000], 0x5A);

  // The address moved on to A + L: the next block needs no set_address, and
  // the sum is taken modulo 256.
  EXPECT_EQ(host.exchange({0x03, 0x03, 0x09, 0x80, 0x90, 0x10}), (Bytes{0x03, 0x20}));
  // The three bytes went to 8001h to 8003h, and their sum 80h + 90h + 10h = 120h was answered as
  // 20h. The cell after them must still be erased.
  EXPECT_EQ(host.board.flash()[0x8001], 0x80);
  EXPECT_EQ(host.board.flash()[0x8003], 0x10);
  EXPECT_EQ(host.board.flash()[0x8004], 0xFF);
}

TEST(SecondaryLoader, ReadStreamsLengthBytesAtOneCharacterTimeEach) {
  HostSide host(loader_board());
  for (std::size_t i = 0; i < 256; ++i)
    host.board.flash()[0x1200 + i] = static_cast<std::uint8_t>(i);
  // The read order: length before address; each command sets only its own value.
  const Nanos end = host.send({0x03, 0x80, 0x02, 0x12, 0x00, 0x04});
  host.wait(50 * ms);
  ASSERT_EQ(host.rx.bytes.size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(host.rx.bytes[i].byte, i);
    // The stream has no gaps: byte 0 ends one character after the command, byte 127 ends 128
    // characters after it.
    EXPECT_EQ(host.rx.bytes[i].arrival, end + static_cast<Nanos>(i + 1) * host.character_time());
    EXPECT_EQ(host.rx.bytes[i].serviced, host.rx.bytes[i].arrival);
  }
  host.take();
  // The address advanced by L.
  const Bytes next = host.exchange({0x04}, 50 * ms);
  ASSERT_EQ(next.size(), 128u);
  EXPECT_EQ(next.front(), 0x80);
  EXPECT_EQ(next.back(), 0xFF);
}

TEST(SecondaryLoader, WritingUnerasedFlashStoresTheAndOfOldAndNew) {
  HostSide host(loader_board());
  host.board.flash()[0x1000] = 0xF0;
  host.exchange({0x02, 0x10, 0x00, 0x03, 0x01, 0x09, 0x3C});
  // The write moved the address to 1001h, so it is set again; the length of 1 still holds. F0h and
  // 3Ch is 30h.
  EXPECT_EQ(host.exchange({0x02, 0x10, 0x00, 0x04}), Bytes{0x30});
}

TEST(SecondaryLoader, EraseSendsBusyEvery25msThenDone) {
  struct Case {
    const char* what;
    Bytes command;
    Nanos duration;
    std::size_t busy_answers;
  };
  // Busy goes out at once and then every 25 ms while the erase lasts: at 0 and 25 ms for 40 ms, at
  // 0 to 475 ms for 500 ms. At 500 ms the done byte comes in place of another busy.
  const Case cases[] = {
      {"sector", {0x02, 0x9A, 0xBC, 0x07}, 40 * ms, 2},
      {"whole FLASH", {0x08}, 500 * ms, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSide host(loader_board());
    const Nanos end = host.send(c.command);
    // The extra 100 ms would catch a busy answer sent after the end.
    host.wait(c.duration + 100 * ms);
    const auto& got = host.rx.bytes;
    ASSERT_EQ(got.size(), c.busy_answers + 1);
    const Nanos character = host.character_time();
    for (std::size_t i = 0; i < c.busy_answers; ++i) {
      EXPECT_EQ(got[i].byte, 0x01);
      EXPECT_EQ(got[i].arrival, end + static_cast<Nanos>(i) * 25 * ms + character);
    }
    EXPECT_EQ(got.back().byte, 0xFF);
    EXPECT_EQ(got.back().arrival, end + c.duration + character);
  }
}

TEST(SecondaryLoader, EraseClearsTheSectorOfTheCurrentAddressOrEverything) {
  HostSide host(loader_board());
  auto& flash = host.board.flash();
  // Cleared everywhere first, so each erased cell shows. 9ABCh lies in the sector 8000h to BFFFh,
  // and the cells just outside it must keep their 00h.
  flash.fill(0x00);
  host.exchange({0x02, 0x9A, 0xBC, 0x07}, 100 * ms);
  EXPECT_EQ(flash[0x7FFF], 0x00);
  EXPECT_EQ(flash[0x8000], 0xFF);
  EXPECT_EQ(flash[0xBFFF], 0xFF);
  EXPECT_EQ(flash[0xC000], 0x00);

  host.exchange({0x08}, 600 * ms);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(SecondaryLoader, SetPageEchoesThePageAndUnknownBytesAreIgnored) {
  HostSide host(loader_board());
  EXPECT_EQ(host.exchange({0x55, 0x00, 0x01, 0x0A, 0x05}), Bytes{0x05});
  // 01h is no command: the 80h that follows is not taken as a length.
  EXPECT_EQ(host.exchange({0x01, 0x80, 0x03, 0x01, 0x02, 0x00, 0x00, 0x04}), Bytes{0xFF});
}

TEST(SecondaryLoader, StartedBoardServesOneWireWithEcho) {
  BoardConfig config;
  config.start = BoardState::SecondaryLoader;
  HostSide host(config);
  // The first two bytes are echoes of the command, the third is the loader's answer.
  EXPECT_EQ(host.exchange({0x0A, 0x03}), (Bytes{0x0A, 0x03, 0x03}));
}

}  // namespace
}  // namespace board::testing
