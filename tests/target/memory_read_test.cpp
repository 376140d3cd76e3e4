// The read-back against the simulated board: the file, the restart of a late
// block, ESC, a receive failure and the screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/target/target_test_util.h"
#include "varnix/serial/serial.h"
#include "varnix/settings/settings.h"
#include "varnix/target/memory_read.h"
#include "varnix/target/target.h"

namespace varnix::testing {
namespace {

Bytes request(std::uint16_t block) { return {0x03, 0x80, 0x02, hi(block), lo(block), 0x04}; }

class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.verbose = 0;  // the read-back shows its texts all the same
    ASSERT_TRUE(pc.open_link());
    pc.wire().clear_record();
    auto& flash = pc.board().flash();
    for (std::size_t a = 0; a < flash.size(); ++a)
      flash[a] = static_cast<std::uint8_t>(a * 13 + (a >> 8));
  }
  int bar_row() const { return pc.find_row("Чтение ... ["); }
  // The summary's byte count.
  long summary_count() const {
    std::smatch m;
    const std::string row = pc.row(bar_row() + 1);
    if (!std::regex_search(
            row, m, std::regex("^Считано: (\\d+) байт; время чтения: \\d+\\.\\d\\d sec\\.$")))
      return -1;
    return std::stol(m[1]);
  }
  bool file_is_flash_prefix(const Bytes& file) const {
    return std::equal(file.begin(), file.end(), pc.board().flash().begin());
  }

  SimPc pc;
};

// An older, longer file is replaced whole: no tail of it is left to pass
// for memory.
TEST_F(ReadTest, FullPassReplacesTheFileWithAllOfMemory) {
  pc.write_file("OUT.dmp", repeat(0xAA, 70000));
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), 0);
  const Bytes file = pc.read_file("OUT.dmp");
  ASSERT_EQ(file.size(), 65536u);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), pc.board().flash().begin()));

  const int row = bar_row();
  ASSERT_NE(row, 0) << pc.screen();
  // 65535 / 61 = 1074 bytes a mark: 62 marks, the last square on the last dash.
  EXPECT_EQ(pc.row(row), "Чтение ... [" + glyphs(0xFE, 63) + "]");
  EXPECT_EQ(summary_count(), 65536);
  EXPECT_EQ(pc.row(row + 2), "Запись файла OUT.dmp ...");
  const Bytes sent = pc.sent_bytes();
  ASSERT_EQ(sent.size(), 512u * 6);
  EXPECT_EQ(Bytes(sent.end() - 6, sent.end()), request(0xFF80));
}

struct EarlyEscapeCase {
  const char* name;
  bool file_exists;
};
void PrintTo(const EarlyEscapeCase& c, std::ostream* os) { *os << c.name; }

class EarlyEscapeTest : public ReadTest, public ::testing::WithParamInterface<EarlyEscapeCase> {};

TEST_P(EarlyEscapeTest, NothingIsReadAndTheFileIsLeftAlone) {
  const Bytes old = pattern(300);
  if (GetParam().file_exists) pc.write_file("OUT.dmp", old);
  pc.machine().push_key(platform::key_escape);
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);  // ended by ESC
  EXPECT_TRUE(pc.sent_bytes().empty());
  EXPECT_EQ(summary_count(), 0);
  // No file is made for a read that stored nothing.
  ASSERT_EQ(pc.file_exists("OUT.dmp"), GetParam().file_exists);
  if (GetParam().file_exists) {
    EXPECT_EQ(pc.read_file("OUT.dmp"), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EarlyEscapeTest,
                         ::testing::Values(EarlyEscapeCase{"missing_file", false},
                                           EarlyEscapeCase{"existing_file", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ReadTest, EscapeAtAMarkStopsInsideABlock) {
  // ESC comes while the fifth mark (count 4297, index 73 of the block at
  // 1080h) is drawn.
  int row = 0;
  bool pressed = false;
  pc.wire().set_service_hook([&](platform::Nanos) {
    if (pressed) return;
    if (row == 0) row = bar_row();
    if (row != 0 && pc.machine().screen_char(17, row) == 0xFE) {
      pc.machine().push_key(platform::key_escape);
      pressed = true;
    }
  });
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);  // ended by ESC
  EXPECT_EQ(summary_count(), 4297);
  EXPECT_EQ(pc.row(row), "Чтение ... [" + glyphs(0xFE, 6) + std::string(57, '-') + "]");
  const Bytes file = pc.read_file("OUT.dmp");
  EXPECT_EQ(file.size(), 4297u);
  EXPECT_TRUE(file_is_flash_prefix(file));
  const Bytes sent = pc.sent_bytes();
  EXPECT_EQ(Bytes(sent.end() - 6, sent.end()), request(0x1080));
}

TEST_F(ReadTest, OtherKeysAreTakenAndThePassGoesOn) {
  pc.machine().push_key('a');
  pc.machine().schedule_key(pc.now() + 100 * ms_ns, 'b');
  pc.machine().schedule_key(pc.now() + 2'500 * ms_ns, platform::key_escape);
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);  // ended by ESC
  EXPECT_GT(summary_count(), 1074);
}

TEST_F(ReadTest, LateBlockIsAskedForAgainAfterTwentyTicks) {
  // The first block's first ten bytes are lost on the line.
  pc.wire().set_rewrite(
      [](const WireTap::Answer& a) { return a.index < 10 ? Bytes{} : Bytes{a.byte}; });
  pc.machine().schedule_key(pc.now() + 2'500 * ms_ns, platform::key_escape);
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);  // ended by ESC
  const auto& sent = pc.wire().sent();
  ASSERT_GE(sent.size(), 18u);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()).substr(0, 53),
            hex_bytes(request(0) + request(0) + request(0x80)));
  const auto gap = sent[6].time - sent[5].time;
  EXPECT_GE(gap, 19 * tick_ns);
  EXPECT_LE(gap, 20 * tick_ns + 5 * ms_ns);
  const Bytes file = pc.read_file("OUT.dmp");
  EXPECT_GT(file.size(), 128u);
  EXPECT_TRUE(file_is_flash_prefix(file));
}

// Six requests of one block: the first and its five new starts.
TEST_F(ReadTest, ABlockThatNeverComesFailsAfterFiveNewStartsWhenNoKeyCanCome) {
  pc.wire().set_rewrite([](const WireTap::Answer&) { return Bytes{}; });
  const platform::Nanos start = pc.now();
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);
  Bytes six;
  for (int i = 0; i < 6; ++i) six = six + request(0);
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), hex_bytes(six));
  EXPECT_NE(pc.find_row("ERROR! Addr:0000. (0,fffe)"), 0) << pc.screen();
  // Six waits of 20 ticks, then the one further receive of 10.
  EXPECT_GE(pc.now() - start, (6 * 20 + 9) * tick_ns);
  EXPECT_LE(pc.now() - start, (6 * 21 + 10) * tick_ns);
  EXPECT_EQ(pc.read_file("OUT.dmp").size(), 0u);
}

TEST_F(ReadTest, ABlockThatComesLateOnlyAfterFiveNewStartsIsTakenAndTheCountStartsAgain) {
  // Each of the first two blocks comes one byte short five times, then whole;
  // no key can come, so a sixth time-out would end the read.
  int replies = 0;
  pc.wire().set_rewrite([&replies](const WireTap::Answer& a) {
    if (a.in_reply == 0) ++replies;
    const bool drop = a.in_reply == 127 && replies <= 12 && replies % 6 != 0;
    return drop ? Bytes{} : Bytes{a.byte};
  });
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), 0);
  EXPECT_EQ(replies, 6 + 6 + 510);
  EXPECT_EQ(summary_count(), 65536);
}

TEST_F(ReadTest, AKeyThatCanStillComeKeepsTheBlockAskedForBeyondFiveNewStarts) {
  pc.wire().set_rewrite([](const WireTap::Answer&) { return Bytes{}; });
  pc.machine().schedule_key(pc.now() + 10'000 * ms_ns, platform::key_escape);
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);  // ended by ESC
  EXPECT_GT(pc.sent_bytes().size(), 6u * 6);
  EXPECT_EQ(summary_count(), 0);
}

// A loader needs the pauses between the commands of a read and after each block.
TEST_F(ReadTest, ReadSequenceIsPaced) {
  pc.machine().schedule_key(pc.now() + 200 * ms_ns, platform::key_escape);
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);  // ended by ESC
  const auto& sent = pc.wire().sent();
  const auto& answers = pc.wire().answers();
  ASSERT_GE(sent.size(), 12u);
  ASSERT_GE(answers.size(), 128u);
  EXPECT_GE(sent[2].time - sent[1].time, 5 * ms_ns);       // after 03h 80h
  EXPECT_GE(sent[5].time - sent[4].time, 5 * ms_ns);       // after 02h hi lo
  EXPECT_GE(sent[6].time - answers[127].time, 5 * ms_ns);  // after the block
}

TEST_F(ReadTest, ReceiveFailureNamesTheAddressAndKeepsWhatCame) {
  // The bytes in the ring vanish when the mark at count 1075 (index 50 of
  // the block at 0400h) is drawn: the next byte is never received.
  int row = 0;
  bool flushed = false;
  pc.wire().set_service_hook([&](platform::Nanos) {
    if (flushed) return;
    if (row == 0) row = bar_row();
    if (row != 0 && pc.machine().screen_char(14, row) == 0xFE) {
      serial_flush_rx();
      flushed = true;
    }
  });
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);
  ASSERT_NE(row, 0);
  EXPECT_EQ(pc.row(row + 1), "ERROR! Addr:0433. (51,fffe)");
  EXPECT_EQ(pc.find_row("Считано"), 0);
  EXPECT_EQ(pc.row(row + 2), "Запись файла OUT.dmp ...");
  const Bytes file = pc.read_file("OUT.dmp");
  EXPECT_EQ(file.size(), 0x433u);
  EXPECT_TRUE(file_is_flash_prefix(file));
}

TEST_F(ReadTest, FileThatCannotBeMade) {
  EXPECT_EQ(memory_read_to_file("NODIR/OUT.dmp"), -1);
  EXPECT_NE(pc.find_row("Ошибка открытия файла дампа памяти."), 0) << pc.screen();
  EXPECT_TRUE(pc.sent_bytes().empty());
}

TEST_F(ReadTest, NoMemoryForTheBuffer) {
  pc.machine().set_memory_limit(1000);
  EXPECT_EQ(memory_read_to_file("OUT.dmp"), -1);
  EXPECT_NE(pc.screen().find("NO Memory!"), std::string::npos) << pc.screen();
  EXPECT_FALSE(pc.file_exists("OUT.dmp"));
}

// Stray bytes on the line during the pass: the file is the FLASH byte for
// byte, or the read fails; it never holds bytes moved out of place.
struct StrayCase {
  const char* name;
  // The bytes the host gets for one board answer, given the number of the
  // reply it belongs to (1-based: one reply per block asked for).
  std::function<Bytes(int reply, const WireTap::Answer&)> line;
  bool read_whole;
  int replies;  // blocks asked for, repeats included; 0: not counted (a flood
                // outlasts the commands that follow it)
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

Bytes stray_before(std::uint8_t byte) { return {0xE7, byte}; }
Bytes stray_after(std::uint8_t byte) { return {byte, 0xE7}; }

class StrayBytesTest : public ReadTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayBytesTest, TheFileIsTheFlashOrTheReadFails) {
  int reply = 0;
  pc.wire().set_rewrite([&reply](const WireTap::Answer& a) {
    if (a.in_reply == 0) ++reply;
    return GetParam().line(reply, a);
  });
  const std::int16_t result = memory_read_to_file("OUT.dmp");
  if (GetParam().replies != 0) {
    EXPECT_EQ(reply, GetParam().replies);
  }
  const Bytes file = pc.read_file("OUT.dmp");
  EXPECT_TRUE(file_is_flash_prefix(file));
  if (GetParam().read_whole) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file.size(), 65536u);
    EXPECT_EQ(summary_count(), 65536);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_NE(pc.screen().find("ERROR! Addr:"), std::string::npos) << pc.screen();
    EXPECT_EQ(pc.find_row("Считано"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StrayBytesTest,
    ::testing::Values(
        StrayCase{"inside_a_block",
                  [](int reply, const WireTap::Answer& a) {
                    return reply == 10 && a.in_reply == 60 ? stray_before(a.byte) : Bytes{a.byte};
                  },
                  true, 513},
        StrayCase{"ahead_of_a_block",
                  [](int reply, const WireTap::Answer& a) {
                    return reply == 20 && a.in_reply == 0 ? stray_before(a.byte) : Bytes{a.byte};
                  },
                  true, 513},
        StrayCase{"after_a_block",
                  [](int reply, const WireTap::Answer& a) {
                    return reply == 30 && a.in_reply == 127 ? stray_after(a.byte) : Bytes{a.byte};
                  },
                  true, 513},
        StrayCase{"in_the_last_block",
                  [](int reply, const WireTap::Answer& a) {
                    return reply == 512 && a.in_reply == 100 ? stray_before(a.byte) : Bytes{a.byte};
                  },
                  true, 513},
        StrayCase{"a_burst_of_four_replies",
                  [](int reply, const WireTap::Answer& a) {
                    return reply >= 40 && reply < 44 && a.in_reply == 5 ? stray_before(a.byte)
                                                                        : Bytes{a.byte};
                  },
                  true, 516},
        StrayCase{"every_seventh_reply",
                  [](int reply, const WireTap::Answer& a) {
                    return reply % 7 == 0 && a.in_reply == 9 ? stray_before(a.byte) : Bytes{a.byte};
                  },
                  true, 512 + 85},
        StrayCase{"a_flood",
                  [](int, const WireTap::Answer& a) {
                    return Bytes{a.byte, 0x55, 0x55};
                  },
                  false, 0},
        StrayCase{"a_flood_from_the_hundredth_block",
                  [](int reply, const WireTap::Answer& a) {
                    return reply >= 100 ? Bytes{a.byte, 0x55} : Bytes{a.byte};
                  },
                  false, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ReadTest, AStrayByteMakesTheBlockBeReadAgainFromItsCommands) {
  int reply = 0;
  pc.wire().set_rewrite([&reply](const WireTap::Answer& a) {
    if (a.in_reply == 0) ++reply;
    return reply == 2 && a.in_reply == 3 ? stray_before(a.byte) : Bytes{a.byte};
  });
  pc.machine().schedule_key(pc.now() + 300 * ms_ns, platform::key_escape);
  memory_read_to_file("OUT.dmp");
  EXPECT_EQ(hex_bytes(pc.sent_bytes()).substr(0, 71),
            hex_bytes(request(0) + request(0x80) + request(0x80) + request(0x100)));
}

TEST(EscapePressedTest, OnlyEscapeCountsAndEmptiesTheBuffer) {
  SimPc pc;
  ASSERT_TRUE(pc.open_link());
  EXPECT_EQ(escape_pressed(), 0);
  pc.machine().push_keys("ab");
  EXPECT_EQ(escape_pressed(), 0);  // 'a' is lost
  EXPECT_EQ(key_waiting(), 1);
  pc.machine().push_keys(
      "\x1b"
      "cd");
  EXPECT_EQ(escape_pressed(), 0);  // 'b'
  EXPECT_EQ(escape_pressed(), 1);
  EXPECT_EQ(key_waiting(), 0);
}

}  // namespace
}  // namespace varnix::testing
