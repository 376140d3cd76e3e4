// The words for what the wire showed, for the tallies a simulated board
// cannot easily make.

#include "programs/varnix/line_diagnosis.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

using platform::LineTally;

// The count is read from the list before the list is moved away; after the move its size could no
// longer be relied on. The helper makes others equal to the number of listed bytes, so a test that
// needs more bytes than are listed has to raise t.others afterwards.
LineTally tally(std::uint32_t sent, std::uint32_t echoes, std::vector<std::uint8_t> others,
                std::optional<std::uint8_t> reply) {
  LineTally t;
  t.sent = sent;
  t.echoes = echoes;
  t.others = static_cast<std::uint32_t>(others.size());
  t.first_others = std::move(others);
  t.reply = reply;
  return t;
}

TEST(LineDiagnosis, SaysWhatTheWireShowed) {
  struct Case {
    const char* what;
    RunStage stage;
    LineTally tally;
    const char* first;  // the first line, whole; empty: nothing to say
  };
  // The same reply reads differently by stage and value. In Bootstrap, 55h as the last reply
  // leaves nothing to say, FFh is reported as a refused frame and 3Ch as a wrong answer, while in
  // Operation a 00h reply is no fault of the line and gives no words.
  const Case cases[] = {
      {"the probe answered, the loader file not opened", RunStage::Bootstrap,
       tally(1, 1, {0x55}, 0x55), ""},
      {"nothing sent at all", RunStage::Bootstrap, tally(0, 0, {}, std::nullopt), ""},
      {"a frame with a bad check", RunStage::Bootstrap, tally(81, 81, {0x55, 0x55, 0xFF}, 0xFF),
       "the ROM loader refused the loader upload: it answered FFh, a frame whose check byte did "
       "not match"},
      {"a stray answer in the upload", RunStage::Bootstrap, tally(9, 9, {0x55, 0x3C}, 0x3C),
       "the ROM loader answered 3Ch instead of 55h during the loader upload"},
      {"the loader answered, but said no", RunStage::Operation, tally(80, 80, {0x00}, 0x00), ""},
      {"an operation that sent nothing", RunStage::Operation, tally(0, 0, {}, std::nullopt), ""},
      {"the reset prompt", RunStage::ResetPrompt, tally(0, 0, {}, std::nullopt), ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = diagnose_line(c.stage, c.tally, LineContext{});
    // An empty expectation means no lines at all, so the case ends here and skips the two-line
    // check below. The message tests for emptiness again because front() on an empty vector is
    // undefined.
    if (std::string(c.first).empty()) {
      EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines.front());
      continue;
    }
    // ASSERT, not EXPECT: the next statement calls front(), which needs at least one line. A
    // failure here leaves the whole test, so later cases are not run.
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines.front(), c.first) << c.what;
  }
}

// Bytes came, but no interrupt: whatever they were, the driver never saw them.
TEST(LineDiagnosis, BytesWithoutAnInterruptNameTheLineOfDashP) {
  // The default context is COM2 with its IRQ3, as the expected words show; only the hooked
  // interrupt is changed to 5. Echoes count as bytes that came in: 3 echoes and 1 other byte make
  // the 4 in the text.
  LineContext wrong_line;
  wrong_line.irq = 5;
  wrong_line.interrupts_taken = 0;
  const std::vector<std::string> lines =
      diagnose_line(RunStage::Operation, tally(3, 3, {0x01}, 0x01), wrong_line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "4 bytes came in on COM2, but its interrupt (IRQ3) was never taken: -p2,5 hooked IRQ5 "
            "instead");

  // Here the interrupt stays at its default, so the words about a different hooked IRQ drop out.
  // This tally, a probe answered with 55h, gives no lines under a default context; the zero
  // interrupt count alone brings them, with 1 echo + 1 other = 2 bytes.
  LineContext own_line;
  own_line.interrupts_taken = 0;
  const std::vector<std::string> plain =
      diagnose_line(RunStage::Bootstrap, tally(1, 1, {0x55}, 0x55), own_line);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], "2 bytes came in on COM2, but its interrupt (IRQ3) was never taken");
  EXPECT_EQ(plain[1],
            "check the interrupt line given with -p (-p2,3 for IRQ3); --trace=FILE records every "
            "byte");

  // Interrupts came, or nothing came in: the other words hold.
  own_line.interrupts_taken = 4;
  // The tally is the one that gave two lines above; the count going from 0 to 4 is what silences
  // them.
  EXPECT_TRUE(diagnose_line(RunStage::Bootstrap, tally(1, 1, {0x55}, 0x55), own_line).empty());
  // Zero interrupts matter only when bytes arrived. With no echo and no other byte, the ordinary
  // words about an unanswered probe must win.
  own_line.interrupts_taken = 0;
  const std::vector<std::string> silent =
      diagnose_line(RunStage::Bootstrap, tally(1, 0, {}, std::nullopt), own_line);
  ASSERT_EQ(silent.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the line free to change.
  EXPECT_EQ(silent[0].rfind("the chip did not answer the probe", 0), 0u) << silent[0];
}

TEST(LineDiagnosis, ListsTheFirstBytesAndSaysThereWereMore) {
  LineTally t = tally(1, 0, {0xF0, 0x3C, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, 0xF0);
  // The helper set the count to 8, the length of the list. Raising it to 30 makes the count exceed
  // the listed bytes, which is what brings the "..." after the eighth.
  t.others = 30;
  const std::vector<std::string> lines = diagnose_line(RunStage::Bootstrap, t, LineContext{});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "the chip did not answer the probe with 55h: 30 bytes came back instead (F0h 3Ch 00h "
            "01h 02h 03h 04h 05h ...)");
}

TEST(LineDiagnosis, AfterAnAutomaticResetTheProbeSaysWhatElseToTry) {
  using platform::ModemLine;
  struct Case {
    platform::ModemWiring line;
    int ms;
    const char* hint;
  };
  // Each hint must offer the other line with the same polarity, the same line with the other
  // polarity, and a pulse five times as long: 100 ms gives 500, 300 ms gives 1500. The flag in the
  // wiring is what prints as "!".
  const Case cases[] = {
      {{ModemLine::Dtr, true},
       100,
       "the board was reset by a 100 ms pulse on DTR (--reset=!dtr) and its ROM loader did not "
       "answer after it: if the reset pin is on the other line try --reset=!rts, for the other "
       "polarity --reset=dtr, or a longer pulse, --reset-ms=500"},
      {{ModemLine::Rts, false},
       300,
       "the board was reset by a 300 ms pulse on RTS (--reset=rts) and its ROM loader did not "
       "answer after it: if the reset pin is on the other line try --reset=dtr, for the other "
       "polarity --reset=!rts, or a longer pulse, --reset-ms=1500"},
  };
  for (const Case& c : cases) {
    LineContext context;
    // The pulse is held in nanoseconds while the hint speaks in milliseconds, so the case's value
    // is scaled up here and must come back unchanged in the text.
    context.reset_pulse = ResetPulse{c.line, c.ms * platform::nanos_per_ms};
    const auto lines = diagnose_line(RunStage::Bootstrap, tally(1, 1, {}, std::nullopt), context);
    // Two lines of diagnosis and then the reset hint, which must be last because back() is
    // compared next.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), c.hint);
  }
  // A chip that answered did not miss its reset: nothing is added.
  LineContext context;
  context.reset_pulse = ResetPulse{{ModemLine::Dtr, false}, 100 * platform::nanos_per_ms};
  EXPECT_EQ(diagnose_line(RunStage::Bootstrap, tally(1, 0, {0x55}, 0x55), context).size(), 2u);
}

}  // namespace
}  // namespace varnix
