/*
 * Plays the host's part against the ROM loader: probe, load header, data frames, start header,
 * each answered with one byte. The upload helper does the steps up to the start header, which the
 * tests send themselves. The ROM hears nothing before the probe, so each board is probed first.
 * The last tests check when echoes and answers arrive on one and on two wires.
 */
#include <numeric>

#include "board_fixture.h"

namespace board::testing {
namespace {

// Bytes count up from 10h and would repeat only after 256, so in the sizes used here a block
// stored at the wrong place cannot match.
Bytes program_of(std::size_t size) {
  Bytes program(size);
  std::iota(program.begin(), program.end(), std::uint8_t{0x10});
  return program;
}

// The upload as the host does it: data frames of 70 bytes, then a remainder
// frame led by 00h whose tail repeats the previous frame's bytes.
void upload(HostSide& host, const Bytes& program) {
  // A failed ASSERT leaves only this helper; the calling test goes on and fails in its later
  // checks.
  ASSERT_EQ(host.exchange({0x00}), Bytes{0x55});
  ASSERT_EQ(host.exchange(load_header_f400), Bytes{0x55});
  // Keeps the last frame's data for the remainder's tail. It stays all zero when the program is
  // shorter than one frame.
  Bytes block(70, 0x00);
  std::ptrdiff_t done = 0;
  for (; std::ssize(program) - done >= 70; done += 70) {
    std::copy_n(program.begin() + done, 70, block.begin());
    ASSERT_EQ(host.exchange(frame(0x01, block)), Bytes{0x55});
  }
  // For 100 bytes, one data frame leaves 30: the lead byte, those 30 and block[30] to block[68]
  // make 1 + 30 + 39 = 70. For 140 nothing is left and no remainder frame goes out.
  if (done < std::ssize(program)) {
    Bytes remainder{0x00};
    remainder.insert(remainder.end(), program.begin() + done, program.end());
    remainder.insert(remainder.end(), block.begin() + (std::ssize(program) - done),
                     block.end() - 1);
    ASSERT_EQ(remainder.size(), 70u);
    ASSERT_EQ(host.exchange(frame(0x02, remainder)), Bytes{0x55});
  }
}

TEST(RomLoader, ProbeIsAnsweredOneCharacterAfterItArrives) {
  HostSide host(two_wire());
  const Nanos end = host.send({0x00});
  host.wait(5 * ms);
  ASSERT_EQ(host.rx.bytes.size(), 1u);
  EXPECT_EQ(host.rx.bytes[0].byte, 0x55);
  EXPECT_EQ(host.rx.bytes[0].arrival, end + host.character_time());
  // The byte was delivered at an event the board announced for that very time, not at the end of
  // the wait.
  EXPECT_EQ(host.rx.bytes[0].serviced, host.rx.bytes[0].arrival);
}

TEST(RomLoader, UploadedProgramLandsInRamAndStartsAtItsAddress) {
  // One data frame with a remainder, two data frames with none, and a remainder alone.
  for (std::size_t size : {100u, 140u, 50u}) {
    SCOPED_TRACE(size);
    HostSide host(two_wire());
    const Bytes program = program_of(size);
    upload(host, program);
    EXPECT_EQ(host.board.state(), BoardState::RomLoader);
    EXPECT_EQ(host.exchange(start_header_f400), Bytes{0x55});
    EXPECT_EQ(host.board.state(), BoardState::SecondaryLoader);
    EXPECT_TRUE(std::equal(program.begin(), program.end(), host.board.ram().begin() + 0xF400));
    // The loader runs: it answers set_page.
    EXPECT_EQ(host.exchange({0x0A, 0x07}), Bytes{0x07});
  }
}

TEST(RomLoader, BadCheckIsAnsweredFFAndStoresNothing) {
  HostSide host(two_wire());
  host.exchange({0x00});
  host.exchange(load_header_f400);
  Bytes bad = frame(0x01, Bytes(70, 0xAB));
  // Spoils only the check byte at the end; the data stays as it was.
  bad.back() ^= 0x01;
  EXPECT_EQ(host.exchange(bad), Bytes{0xFF});
  EXPECT_EQ(host.board.ram()[0xF400], 0x00);
  // Nothing was uploaded, so the start header leaves the ROM in charge.
  EXPECT_EQ(host.exchange(start_header_f400), Bytes{0x55});
  EXPECT_EQ(host.board.state(), BoardState::RomLoader);
}

TEST(RomLoader, FramesTheRomCannotUseAreRefused) {
  struct Case {
    const char* what;
    std::vector<Bytes> frames;  // all but the last answered 55h
    std::uint8_t last_answer;
  };
  const Bytes data = frame(0x01, Bytes(70, 0x11));
  // A data frame is type, 70 bytes and check, 72 in all, which is the 48h in a usable load header;
  // 40h does not match. From FFF0h only 16 bytes are left in RAM, too few for the 70.
  const Case cases[] = {
      {"data before any load header", {data}, 0xFE},
      {"load header with another frame length",
       {frame(0x00, {0x00, 0xF4, 0x00, 0, 0, 0x40})},
       0xFE},
      {"unknown header mode", {frame(0x00, {0x05, 0xF4, 0x00, 0, 0, 0})}, 0xFE},
      {"data past the end of RAM", {frame(0x00, {0x00, 0xFF, 0xF0, 0, 0, 0x48}), data}, 0xFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSide host(two_wire());
    host.exchange({0x00});
    for (std::size_t i = 0; i + 1 < c.frames.size(); ++i) {
      ASSERT_EQ(host.exchange(c.frames[i]), Bytes{0x55});
    }
    EXPECT_EQ(host.exchange(c.frames.back()), Bytes{c.last_answer});
  }
}

TEST(RomLoader, StartAtAnotherAddressThanTheUploadStaysInRom) {
  HostSide host(two_wire());
  upload(host, program_of(70));
  // The upload went to F400h and this asks for F500h. The answer is 55h all the same, so only the
  // state shows that nothing was started.
  EXPECT_EQ(host.exchange(frame(0x00, {0x01, 0xF5, 0x00, 0, 0, 0})), Bytes{0x55});
  EXPECT_EQ(host.board.state(), BoardState::RomLoader);
}

TEST(RomLoader, ResynchronisesAfterStrayBytesAndBrokenFrames) {
  HostSide host(two_wire());
  // Before the probe the ROM hears nothing else.
  EXPECT_EQ(host.exchange({0x37, 0x01, 0xFF}), Bytes{});
  EXPECT_EQ(host.exchange({0x00}), Bytes{0x55});
  // Bytes that start no frame are ignored.
  EXPECT_EQ(host.exchange({0x37, 0x99}), Bytes{});
  // A frame cut off half way is dropped once the line stays quiet.
  EXPECT_EQ(host.exchange({0x00, 0x00, 0xF4}, 200 * ms), Bytes{});
  // If the three bytes of the cut-off frame were still held, they would shift this header and its
  // check would fail.
  EXPECT_EQ(host.exchange(load_header_f400), Bytes{0x55});
  // A lone 00h between frames is a new probe.
  EXPECT_EQ(host.exchange({0x00}, 200 * ms), Bytes{0x55});
  // 00h also begins a header frame, so once probed the ROM needs a quiet line to take it for a
  // probe, hence the long wait above. This header shows that the 00h is not kept as a frame's
  // first byte.
  EXPECT_EQ(host.exchange(load_header_f400), Bytes{0x55});
}

TEST(LineWires, OneWireEchoesEveryHostByteAtItsEndBeforeTheAnswer) {
  HostSide one;  // one-wire is the default
  const Nanos end = one.send({0x00});
  one.wait(5 * ms);
  ASSERT_EQ(one.rx.bytes.size(), 2u);
  EXPECT_EQ(one.rx.bytes[0].byte, 0x00);
  EXPECT_EQ(one.rx.bytes[0].arrival, end);
  EXPECT_EQ(one.rx.bytes[1].byte, 0x55);
  EXPECT_EQ(one.rx.bytes[1].arrival, end + one.character_time());
  // Drops the bytes checked above, so the next exchange returns only its own.
  one.take();

  EXPECT_EQ(one.exchange(load_header_f400),
            (Bytes{0x00, 0x00, 0xF4, 0x00, 0x00, 0x00, 0x48, 0xBC, 0x55}));

  HostSide two(two_wire());
  EXPECT_EQ(two.exchange({0x00}), Bytes{0x55});
}

TEST(LineWires, AnswersFollowTheRateTheHostProgramsAndTheTurnaround) {
  BoardConfig config = two_wire();
  config.turnaround = 3 * ms;
  HostSide host(config);
  host.line.divisor = 12;  // 9600 bit/s
  // The constructor has already set the board to the default rate. Changing host.line alone would
  // alter only the host's timing, so the board must be configured again.
  host.board.configure(host.line, 0);
  const Nanos end = host.send({0x00});
  host.wait(20 * ms);
  ASSERT_EQ(host.rx.bytes.size(), 1u);
  EXPECT_EQ(host.rx.bytes[0].arrival, end + 3 * ms + host.line.character_time());
}

}  // namespace
}  // namespace board::testing
