// FLASH programming against the simulated board: block forming and command
// omission on the wire, the answers and their failures, the screen, the dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/target/target_test_util.h"
#include "varnix/image/image.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/target/target.h"

namespace varnix::testing {
namespace {

using Regions = std::map<std::uint16_t, Bytes>;

// An erase is an address command followed by 07h, so it also moves the loader's current address.
// This is why the expected streams below repeat address() after erase().
Bytes erase(std::uint16_t address) { return {0x02, hi(address), lo(address), 0x07}; }
Bytes address(std::uint16_t a) { return {0x02, hi(a), lo(a)}; }
Bytes length(std::uint8_t l) { return {0x03, l}; }
// The write command carries no count of its own. The loader goes by the last length it was given,
// so a block as long as the one before it needs no new length().
Bytes write(const Bytes& data) { return Bytes{0x09} + data; }

// Runs flash_program against the simulated board. A test loads regions with load(), may tamper
// with the board's answers, then compares the wire, the FLASH and the screen with `image`.
class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pc.open_link());
    pc.wire().clear_record();
  }
  void load(const Regions& regions) {
    for (const auto& [at, bytes] : regions) pc.load_image(at, bytes);
    // Even an image without regions has to be loaded, or there would be no bytes for the next line
    // to copy.
    if (regions.empty()) pc.load_image(0, {});
    // The copy is taken before the run because flash_program releases memory_image, while the
    // tests need the contents afterwards.
    for (std::uint32_t a = 0; a < image_size; ++a) image[a] = memory_image.bytes[a];
  }
  // The board's answers after `sent` host bytes are replaced by `bytes`.
  void replace_reply(std::size_t sent, std::size_t in_reply, Bytes bytes) {
    // Captured by value, as the rewrite is called long after the parameters are gone. `in_reply`
    // counts the answers since the last host byte: after a block, 0 is the length and 1 the sum.
    pc.wire().set_rewrite([=](const WireTap::Answer& a) {
      return a.sent == sent && a.in_reply == in_reply ? bytes : Bytes{a.byte};
    });
  }
  // The bar's row, also when an erase text has covered its head.
  int bar_row() const {
    // find_row gives 0 for no match, and rows count from 1. A failed sector erase writes its error
    // over the head of the bar, so the unfilled dashes serve as the second clue.
    const int row = pc.find_row("Запись ... [");
    return row != 0 ? row : pc.find_row("-----");
  }
  // Only the erase's final status comes through, so an erase never looks at the keys.
  void erase_without_busy_status() {
    // A key queued before the run thus survives the erase and meets the write. Every 01h is
    // dropped, so a test using this needs blocks longer than one byte: the length answer to a
    // one-byte block is 01h as well.
    pc.wire().set_rewrite(
        [](const WireTap::Answer& a) { return a.byte == 0x01 ? Bytes{} : Bytes{a.byte}; });
  }

  SimPc pc;
  // FFh is the value of erased FLASH and of each address that no region covers.
  Bytes image = Bytes(image_size, 0xFF);
};

// ------------------------------------------------------------ block forming

struct BlockCase {
  const char* name;
  Regions regions;
  bool full_erase;
  // A function, since the expected stream is cut from the image that exists only once the regions
  // are loaded.
  std::function<Bytes(const Bytes& image)> wire;
  bool top_byte_written = true;  // whether FFFEh reaches the FLASH
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// `to` is exclusive, so a block's end is also the start of the next: span(im, 0, 199), then
// span(im, 199, 398).
Bytes span(const Bytes& image, std::uint32_t from, std::uint32_t to) {
  return Bytes(image.begin() + from, image.begin() + to);
}

class BlockFormingTest : public WriteTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockFormingTest, WireAndFlash) {
  const BlockCase& c = GetParam();
  // Without the screen texts and key checks, the case rests on the wire and the FLASH alone.
  settings.verbose = 0;
  settings.full_erase = c.full_erase ? 1 : 0;
  load(c.regions);
  EXPECT_EQ(flash_program(), 1);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), hex_bytes(c.wire(image)));
  Bytes expected = image;
  if (!c.top_byte_written) expected[0xFFFE] = 0xFF;
  const auto& flash = pc.board().flash();
  // The whole image is compared, not just the regions, so a stray write anywhere else shows up
  // too.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
  EXPECT_EQ(memory_image.bytes, nullptr);  // released
}

INSTANTIATE_TEST_SUITE_P(Images, BlockFormingTest,
                         ::testing::Values(
                             // The address goes again after the erase, which moved the loader's.
                             BlockCase{"one_byte",
                                       {{0x8000, {0x5A}}},
                                       false,
                                       [](const Bytes&) {
                                         // The erase is addressed by the block's own address, not
                                         // by the start of its sector.
                                         return erase(0x8000) + address(0x8000) + length(1) +
                                                write({0x5A});
                                       }},
                             BlockCase{"nine_ffh_are_sent",
                                       {{0x8000, {0x11}}, {0x800A, {0x22}}},
                                       false,
                                       [](const Bytes&) {
                                         // 8001h to 8009h are nine FFh. So short a run is sent as
                                         // data, giving one block of 1 + 9 + 1 = 11 bytes.
                                         return erase(0x8000) + address(0x8000) + length(11) +
                                                write(Bytes{0x11} + repeat(0xFF, 9) + Bytes{0x22});
                                       }},
                             BlockCase{"ten_ffh_split",
                                       {{0x8000, {0x11}}, {0x800B, {0x22}}},
                                       false,
                                       [](const Bytes&) {
                                         // 8001h to 800Ah are ten FFh, which is enough to end the
                                         // block. The second block needs a new address after the
                                         // jump, but no length, as it is also one byte long, and
                                         // no erase, as the sector is the same.
                                         return erase(0x8000) + address(0x8000) + length(1) +
                                                write({0x11}) + address(0x800B) + write({0x22});
                                       }},
                             // Every second block of a long stretch carries its address.
                             BlockCase{"long_stretch",
                                       {{0x0000, pattern(400)}},
                                       false,
                                       [](const Bytes& im) {
                                         // 400 bytes split into 199, 199 and 2. The second block
                                         // sends neither address nor length: the loader's address
                                         // has run on and the length is unchanged. The third sends
                                         // both, its address being 398 = 018Eh.
                                         return erase(0x0000) + address(0x0000) + length(199) +
                                                write(span(im, 0, 199)) +
                                                write(span(im, 199, 398)) + address(0x018E) +
                                                length(2) + write(span(im, 398, 400));
                                       }},
                             BlockCase{"short_run_past_the_limit",
                                       {{0x0000, pattern(198)}, {0x00CB, pattern(10, 5)}},
                                       false,
                                       [](const Bytes& im) {
                                         // The 198 bytes are followed by five FFh, at 00C6h to
                                         // 00CAh. The limit of 199 falls inside that run, and the
                                         // block goes on to its end, making 203 bytes. The next
                                         // ten follow on directly and need only their length.
                                         return erase(0x0000) + address(0x0000) + length(203) +
                                                write(span(im, 0, 203)) + length(10) +
                                                write(span(im, 203, 213));
                                       }},
                             BlockCase{"ends_at_3fffh",
                                       {{0x3FF0, pattern(16)}},
                                       false,
                                       [](const Bytes& im) {
                                         // The last byte is at 3FFFh, so the next sector must not
                                         // be erased: 3FF0h + 16 is the end, not part of the
                                         // block.
                                         return erase(0x3FF0) + address(0x3FF0) + length(16) +
                                                write(span(im, 0x3FF0, 0x4000));
                                       }},
                             BlockCase{"across_4000h",
                                       {{0x3FF0, pattern(32)}},
                                       false,
                                       [](const Bytes& im) {
                                         // Both sectors are erased before the one block that spans
                                         // them, the second by the address of the block's last
                                         // byte, 3FF0h + 31 = 400Fh.
                                         return erase(0x3FF0) + erase(0x400F) + address(0x3FF0) +
                                                length(32) + write(span(im, 0x3FF0, 0x4010));
                                       }},
                             BlockCase{"erase_inside_a_stretch",
                                       {{0x3F00, pattern(512)}},
                                       false,
                                       [](const Bytes& im) {
                                         // The first block ends at 3FC6h, inside sector 0. The
                                         // second runs from 3FC7h to 408Dh and is the first to
                                         // touch sector 1, so the erase comes between the two and
                                         // the address must be given again. The third holds the
                                         // remaining 512 - 398 = 114 bytes and goes without an
                                         // address, as the second has just carried one.
                                         return erase(0x3F00) + address(0x3F00) + length(199) +
                                                write(span(im, 0x3F00, 0x3FC7)) + erase(0x408D) +
                                                address(0x3FC7) + write(span(im, 0x3FC7, 0x408E)) +
                                                length(114) + write(span(im, 0x408E, 0x4100));
                                       }},
                             BlockCase{"full_erase",
                                       {{0x8000, {0x5A}}, {0xC000, {0xA5}}},
                                       true,
                                       [](const Bytes&) {
                                         // One 08h at the start replaces the sector erases, so
                                         // moving on to C000h brings only a new address.
                                         return Bytes{0x08} + address(0x8000) + length(1) +
                                                write({0x5A}) + address(0xC000) + write({0xA5});
                                       }},
                             BlockCase{"all_ffh", {}, false, [](const Bytes&) { return Bytes{}; }},
                             BlockCase{"lone_byte_at_fffeh",
                                       {{0xFFF0, repeat(0xFF, 14) + Bytes{0x12}}},
                                       false,
                                       [](const Bytes&) { return Bytes{}; },
                                       false},
                             BlockCase{"block_up_to_fffeh",
                                       {{0xFF80, pattern(127)}},
                                       false,
                                       [](const Bytes& im) {
                                         // 127 bytes from FF80h end at FFFEh, the last address
                                         // that is programmed. As the end of a longer block that
                                         // byte does reach the FLASH.
                                         return erase(0xFF80) + address(0xFF80) + length(127) +
                                                write(span(im, 0xFF80, 0xFFFF));
                                       }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WriteTest, BytesArePaced) {
  settings.verbose = 0;
  settings.block_delay_ms = 30;
  // The 13 FFh between 8003h and 800Fh split the image in two, which gives the block delay a place
  // to show.
  load({{0x8000, pattern(3)}, {0x8010, {0x22}}});
  ASSERT_EQ(flash_program(), 1);
  const auto& sent = pc.wire().sent();
  // 02 80 00 07 | 02 80 00 | 03 03 | 09 d d d | 02 80 10 | 03 01 | 09 22
  ASSERT_EQ(sent.size(), 4u + 3 + 2 + 4 + 3 + 2 + 2);
  // gap(i) is the time from host byte i to the one after it; the indexes follow the stream written
  // out above.
  const auto gap = [&](std::size_t i) { return sent[i + 1].time - sent[i].time; };
  EXPECT_GE(gap(6), 2 * ms_ns);  // after set_address
  EXPECT_GE(gap(8), 2 * ms_ns);  // after set_length
  EXPECT_GE(gap(9), 2 * ms_ns);  // after write_block
  EXPECT_GE(gap(10), 450'000);   // about half a millisecond after each data byte
  EXPECT_GE(gap(11), 450'000);
  EXPECT_GE(gap(12), 30 * ms_ns);  // the block delay before the next block
}

// ------------------------------------------------------------------ answers

struct AnswerCase {
  const char* name;
  std::size_t in_reply;  // which answer of the block is replaced
  Bytes replacement;
  std::int16_t result;
  int question_marks;
  const char* line;  // expected on the row below the bar; "" for the summary
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTest : public WriteTest, public ::testing::WithParamInterface<AnswerCase> {};

// One byte 5Ah at 8000h: its answers come after 11 host bytes
// (02 80 00 07, 02 80 00, 03 01, 09 5A).
TEST_P(AnswerTest, ChecksLengthAndSum) {
  const AnswerCase& c = GetParam();
  load({{0x8000, {0x5A}}});
  // Answer 0, the length, is left alone and the sum is replaced. Several bytes in the replacement
  // are read one after another, one for each try.
  replace_reply(11, c.in_reply, c.replacement);
  EXPECT_EQ(flash_program(), c.result);
  const int row = bar_row();
  ASSERT_NE(row, 0) << pc.screen();
  const std::string bar = pc.row(row);
  // A wrong sum is read again, up to three times in all. The first two misses each draw a question
  // mark on the bar; the third ends the write instead, so two is the highest count. A missing sum
  // behaves the same way, each time-out reading as FEh.
  EXPECT_EQ(std::count(bar.begin(), bar.end(), '?'), c.question_marks) << bar;
  if (*c.line == '\0') {
    EXPECT_THAT(pc.row(row + 1), ::testing::StartsWith("Записано: 1 байт"));
  } else {
    EXPECT_EQ(pc.row(row + 1), c.line);
  }
}

// In the failing cases `ret` is the last value received: of 5B, 5C and 5D it shows 5D, and with no
// sum at all the time-out's FE.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(AnswerCase{"sum_right", 1, {0x5A}, 1, 0, ""},
                      AnswerCase{"sum_wrong_once", 1, {0x5B, 0x5A}, 1, 1, ""},
                      AnswerCase{"sum_wrong_twice", 1, {0x00, 0x01, 0x5A}, 1, 2, ""},
                      AnswerCase{"sum_wrong_three_times",
                                 1,
                                 {0x5B, 0x5C, 0x5D},
                                 -1,
                                 2,
                                 "ERROR! Addr:8000 Dump:[8001]=5A ret=5D"},
                      AnswerCase{
                          "sum_missing", 1, {}, -1, 2, "ERROR! Addr:8000 Dump:[8001]=5A ret=FE"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WriteTest, MissingLengthShowsTheTimeOutAndWaitsForAKey) {
  load({{0x8000, {0x5A}}});
  // After host byte 11 both answers are dropped, the length as well as the sum.
  pc.wire().set_rewrite(
      [](const WireTap::Answer& a) { return a.sent == 11 ? Bytes{} : Bytes{a.byte}; });
  const platform::Nanos key_at = pc.now() + 5'000 * ms_ns;
  pc.machine().schedule_key(key_at, 'k');
  EXPECT_EQ(flash_program(), -1);
  // The clock is the simulated one. Reaching the key's time, five seconds on, shows that the write
  // stood waiting for it.
  EXPECT_GE(pc.now(), key_at);
  EXPECT_EQ(key_waiting(), 0);
  const int row = bar_row();
  // The first number is the length received, here the time-out's FEh = 254, and the second is the
  // length expected.
  EXPECT_NE(pc.row(row).find("Block error: 254,1 "), std::string::npos) << pc.row(row);
  EXPECT_EQ(pc.row(row + 1), "ERROR! Addr:8000 Dump:[8001]=5A ret=FE");
}

// A key could come, but the device is gone: nothing is left to wait for.
TEST_F(WriteTest, ABlockErrorOnALostLineDoesNotWaitForAKey) {
  load({{0x8000, {0x5A}}});
  pc.wire().set_rewrite([&](const WireTap::Answer& a) {
    // The device goes while the first answer to the block is being delivered, so the host has sent
    // everything but cannot get the length.
    if (a.sent == 11) pc.wire().lose_device();
    return Bytes{a.byte};
  });
  const platform::Nanos key_at = pc.now() + 600'000 * ms_ns;
  pc.machine().schedule_key(key_at, 'k');
  EXPECT_EQ(flash_program(), -1);
  // The key is due after 600 s. Ending more than 590 s before it means the write took under 10 s
  // and did not wait. A run that did wait would still end, and fail here.
  EXPECT_LT(pc.now(), key_at - 590'000 * ms_ns);
  const int row = bar_row();
  EXPECT_NE(pc.row(row).find("Block error: 254,1 "), std::string::npos) << pc.row(row);
  EXPECT_EQ(pc.row(row + 1), "ERROR! Addr:8000 Dump:[8001]=5A ret=FE");
}

TEST_F(WriteTest, WrongLengthIsShownAsReceived) {
  load({{0x8000, {0x5A}}});
  replace_reply(11, 0, {0x02});
  // A length error waits for a key, so one is scheduled to let the call return.
  pc.machine().schedule_key(pc.now() + 1'000 * ms_ns, 'k');
  EXPECT_EQ(flash_program(), -1);
  const int row = bar_row();
  // A length that is wrong, not absent, is shown with its own value: 2 received, 1 expected.
  EXPECT_NE(pc.row(row).find("Block error: 2,1 "), std::string::npos) << pc.row(row);
  EXPECT_EQ(pc.row(row + 1), "ERROR! Addr:8000 Dump:[8001]=5A ret=02");
}

TEST_F(WriteTest, SendFailureNamesTheByteThatDidNotGo) {
  load({{0x8000, {0x5A, 0x5B, 0x5C}}});
  // Host bytes count from 0: four for the erase, three for the address, two for the length, then
  // 09h as number 9 and 5Ah as number 10.
  pc.wire().lose_echo(10);  // the echo of 5Ah: the next byte cannot go
  EXPECT_EQ(flash_program(), -1);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()),
            hex_bytes(erase(0x8000) + address(0x8000) + length(3) + write({0x5A})));
  // The report names 5Bh at 8001h, the byte held back, not 5Ah, which went out and lost its echo.
  EXPECT_EQ(pc.row(bar_row() + 1), "Ошибка передачи! Addr:8000 Dump:[8001]=5B ret=FF");
}

TEST_F(WriteTest, SectorEraseFailureStopsBeforeTheBlock) {
  load({{0x8000, {0x5A}}});
  // Each FFh from the board becomes 00h, which turns the erase's good final status into a failure.
  pc.wire().set_rewrite(
      [](const WireTap::Answer& a) { return a.byte == 0xFF ? Bytes{0x00} : Bytes{a.byte}; });
  EXPECT_EQ(flash_program(), -1);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), hex_bytes(erase(0x8000)));
  const int row = bar_row();
  // The sector text stands on the row above the bar, so the error below it lands on the bar's
  // head. This is the case for which bar_row has its second search.
  EXPECT_EQ(pc.row(row).substr(0, 8), " Error! ");
  EXPECT_EQ(pc.row(row + 1), "ERROR! Addr:0000 Dump:[8000]=FF ret=FF");
}

TEST_F(WriteTest, EscapeAtAMarkAbortsAndEmptiesTheKeyboard) {
  load({{0x8000, pattern(3)}});
  // Otherwise a busy status would make the erase itself look at the keyboard and take the ESC.
  erase_without_busy_status();
  pc.machine().push_key(platform::key_escape);
  pc.machine().push_key('x');
  EXPECT_EQ(flash_program(), -1);
  EXPECT_EQ(key_waiting(), 0);
  // With three bytes every byte draws a mark, and the keys are looked at there: the first data
  // byte has gone, the other two do not follow.
  EXPECT_EQ(hex_bytes(pc.sent_bytes()),
            hex_bytes(erase(0x8000) + address(0x8000) + length(3) + write({pattern(3)[0]})));
  EXPECT_EQ(pc.row(bar_row() + 1), "Запись прервана.");
}

TEST_F(WriteTest, EscapeDuringTheWholeEraseWritesNothing) {
  settings.full_erase = 1;
  load({{0x8000, {0x5A}}});
  pc.machine().push_key(platform::key_escape);
  // ESC is seen after the first busy status, and the failed erase stops the run before the bar is
  // drawn or an address sent.
  EXPECT_EQ(flash_program(), -1);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), "08");
  EXPECT_EQ(logical_line(pc, "Стирание FLASH"), "Стирание FLASH .. закончено");
  EXPECT_EQ(pc.find_row("Запись"), 0);
  // The image is released on this early way out as well.
  EXPECT_EQ(memory_image.bytes, nullptr);
}

TEST_F(WriteTest, QuietWriteIgnoresKeysAndPrintsNothing) {
  settings.verbose = 0;
  load({{0x8000, pattern(3)}});
  erase_without_busy_status();
  // The ESC is still queued when the data goes out, so the last byte in the FLASH proves that a
  // quiet write does not act on it.
  pc.machine().push_key(platform::key_escape);
  const std::string before = pc.screen();
  EXPECT_EQ(flash_program(), 1);
  EXPECT_EQ(pc.screen(), before);
  EXPECT_EQ(pc.board().flash()[0x8002], pattern(3)[2]);
}

// ------------------------------------------------------------------- screen

TEST_F(WriteTest, ScreenDuringAndAfterTheWrite) {
  load({{0x8000, pattern(62)}});
  std::string sector_text;
  int row_during = 0;
  pc.wire().set_rewrite([&](const WireTap::Answer& a) {
    // Four host bytes are the erase command, so this is its first status, when the sector text is
    // up and nothing is written yet.
    if (a.sent == 4 && a.in_reply == 0) {
      row_during = bar_row();
      sector_text = cells(pc, 13, row_during - 1, 22);
    }
    return Bytes{a.byte};
  });
  const auto start = pc.now();
  EXPECT_EQ(flash_program(), 1);
  const double took = static_cast<double>(pc.now() - start) / 1e9;

  const int row = bar_row();
  // The bar's row is noted during the run and compared afterwards, which shows that the screen did
  // not scroll in between.
  EXPECT_EQ(row_during, row);
  EXPECT_EQ(sector_text, "Стирание сектора 2 ...");
  EXPECT_EQ(pc.row(row - 1).find("Стирание"), std::string::npos);
  // 62 bytes on a 62-column bar: a mark for every byte, the last square
  // over the last diamond.
  EXPECT_EQ(pc.row(row), "Запись ... [" + glyphs(0xFE, 63) + "-]");
  std::smatch m;
  const std::string summary = pc.row(row + 1);
  // The captured group is the number of seconds shown, which is then held against the simulated
  // time the whole call took.
  ASSERT_TRUE(std::regex_match(
      summary, m, std::regex("Записано: 62 байт; время записи: (\\d+\\.\\d\\d) sec\\.")))
      << summary;
  EXPECT_NEAR(std::stod(m[1]), took, 0.06);
}

TEST_F(WriteTest, BarScaledToTheTotalShowsTheDiamondWhileRunning) {
  load({{0x8000, pattern(400)}});
  std::string bar_during;
  // Host byte 209 is the second block's 09h, after 02 80 00 07, 02 80 00,
  // 03 C7, 09 and the first block's 199 bytes.
  pc.wire().set_responder([&](std::size_t index, std::uint8_t) {
    // The sum is 4 + 3 + 2 + 1 + 199 = 209 bytes before it, counting from 0. The second block has
    // no address or length of its own. The responder only takes a snapshot: it returns nothing,
    // and the board's own answers still come through.
    if (index == 209) bar_during = pc.row(bar_row());
    return Bytes{};
  });
  EXPECT_EQ(flash_program(), 1);
  // 400 / 62 = 6 bytes a mark: the first block's 199 bytes draw 34 marks.
  EXPECT_EQ(bar_during, "Запись ... [" + glyphs(0xFE, 34) + diamond() + std::string(29, '-') + "]");
}

// Bytes per mark come from dividing the total by the bar's width, so a width of none must not
// break the write. The test builds its own SimPc because the fixture's has the default screen.
TEST(NarrowScreenTest, BarOfNoWidthStillWorks) {
  SimPcOptions options;
  options.screen_columns = 32;
  SimPc pc(options);
  ASSERT_TRUE(pc.open_link());
  pc.load_image(0x8000, {1, 2, 3});
  EXPECT_EQ(flash_program(), 1);
  EXPECT_NE(pc.screen().find("Записано: 3 байт"), std::string::npos) << pc.screen();
}

// --------------------------------------------------------------------- dump

struct DumpCase {
  const char* name;
  bool write_fails;
  std::int16_t result;
};
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class DumpTest : public WriteTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpTest, DumpHoldsTheWholeImageUpToFffeh) {
  const DumpCase& c = GetParam();
  settings.dump_after_write = 1;
  dump_file_name = "FIRM.dmp";
  // An older and longer file is put in the way: if the dump did not cut it off, the size below
  // would be 70000, not 65535.
  pc.write_file("FIRM.dmp", repeat(0xAA, 70000));
  load({{0x1234, pattern(20)}, {0xFFF0, pattern(15)}});
  if (c.write_fails) {
    // The failure is made at the erase, so nothing is written, yet the dump must still hold the
    // full image.
    pc.wire().set_rewrite(
        [](const WireTap::Answer& a) { return a.byte == 0xFF ? Bytes{0x00} : Bytes{a.byte}; });
  }
  EXPECT_EQ(flash_program(), c.result);
  const Bytes dump = pc.read_file("FIRM.dmp");
  // Addresses 0000h to FFFEh make 65535 bytes; FFFFh is not part of the dump.
  ASSERT_EQ(dump.size(), 65535u);
  EXPECT_EQ(dump[0xFFFE], pattern(15)[14]);
  // Compared with the fixture's copy, since memory_image has been released by now.
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), image.begin()));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DumpTest,
                         ::testing::Values(DumpCase{"after_success", false, 1},
                                           DumpCase{"after_failure", true, -1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WriteTest, ADumpThatFailsAfterAGoodWriteIsToldApartFromAFailedWrite) {
  settings.dump_after_write = 1;
  // The directory does not exist, so the dump file cannot be opened.
  dump_file_name = "NODIR/X.dmp";
  load({{0x8000, {0x5A}}});
  WriteFailure failure = WriteFailure::none;
  // The return value is -1 for both kinds of failure; only the optional out parameter tells them
  // apart. Here the FLASH already holds the byte.
  EXPECT_EQ(flash_program(&failure), -1);
  EXPECT_EQ(failure, WriteFailure::dump);
  EXPECT_EQ(pc.board().flash()[0x8000], 0x5A);
}

TEST_F(WriteTest, AWriteThatFailsIsTheFailureEvenWhenItsDumpFailsToo) {
  settings.dump_after_write = 1;
  dump_file_name = "NODIR/X.dmp";
  load({{0x8000, {0x5A}}});
  pc.wire().set_rewrite(
      [](const WireTap::Answer& a) { return a.byte == 0xFF ? Bytes{0x00} : Bytes{a.byte}; });
  WriteFailure failure = WriteFailure::none;
  EXPECT_EQ(flash_program(&failure), -1);
  // Both steps fail in this run, and the earlier one is reported: a failed dump must not hide that
  // the FLASH was not written.
  EXPECT_EQ(failure, WriteFailure::write);
}

TEST_F(WriteTest, DumpThatCannotBeMadeFailsTheWrite) {
  settings.dump_after_write = 1;
  dump_file_name = "NODIR/X.dmp";
  load({{0x8000, {0x5A}}});
  // Called without the out parameter, the function still fails for the dump alone, although the
  // byte is in the FLASH.
  EXPECT_EQ(flash_program(), -1);
  EXPECT_EQ(pc.board().flash()[0x8000], 0x5A);
  EXPECT_NE(pc.find_row("Ошибка открытия NODIR/X.dmp."), 0) << pc.screen();
}

}  // namespace
}  // namespace varnix::testing
