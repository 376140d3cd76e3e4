// When the chip or its loader does not answer, stderr says what the wire
// showed and what to check; the console says what it always said.

#include <sstream>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A newline at the end adds no empty entry, and an empty text gives an empty list, so the size is
// the number of lines said.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Diagnosis : public E2eTest {};

// Each case breaks a write of FIRM.HEX in its own way and checks both outputs. Stderr must hold
// exactly two lines, what was seen on the wire and what to check, with one line before them if the
// loader gave answers that can be told.
TEST_F(Diagnosis, WhatTheWireShowedWhenTheChipDoesNotAnswer) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* console;  // the console's own words, unchanged
    const char* seen;     // the first stderr line, whole
    const char* check;    // what the second line tells to do
    // What the loader's answers were, said before the wire's two lines.
    const char* answers = nullptr;
  };
  // The numbers in the messages follow from the faults. With lost-echo=5 the fifth byte goes out
  // but only four echoes return. The block at 818Eh is the third, 8000h + 2 * C7h. With -w on a
  // board in its ROM loader, the four bytes sent are 02 80 00 and the erase command 07, and the 60
  // status answers are one 55h and 59 times nothing.
  const Case cases[] = {
      {"nothing came back",
       {"--sim-wiring=two", "--sim-fault=silent"},
       "Поиск bootstrap loader ... неудачно\n",
       "varnix: the chip did not answer the probe: nothing at all came back on COM2, not even an "
       "echo",
       "on a two-wire line (no echo) try -l0"},
      {"only the echo came back",
       {"--sim-fault=silent"},
       "Поиск bootstrap loader ... неудачно\n",
       "varnix: the chip did not answer the probe: only the echo of the byte sent came back",
       "the chip is not in its bootstrap loader: reset it"},
      {"bytes that were not 55h",
       {"--sim-fault=noise=1"},
       "Поиск bootstrap loader ... неудачно\n",
       "varnix: the chip did not answer the probe with 55h: 1 byte came back instead (E7h)",
       "a wrong speed (57600 bit/s here"},
      {"a two-wire line without -l0",
       {"--sim-wiring=two"},
       "Поиск bootstrap loader ... неудачно\n",
       "varnix: the chip answered the probe with 55h, but the byte sent did not come back first "
       "as on a one-wire line",
       "the line is two-wire: try -l0"},
      {"-l0 on a one-wire line",
       {"-l0"},
       "Поиск bootstrap loader ... неудачно\n",
       "varnix: the byte sent came back as an echo, taken for the answer to the probe, as -l0 "
       "says the line has two wires",
       "the line is one-wire: leave out -l0"},
      {"-p with another port's interrupt line",
       {"-p2,4"},
       "Поиск bootstrap loader ... неудачно\n",
       "varnix: 2 bytes came in on COM2, but its interrupt (IRQ3) was never taken: -p2,4 hooked "
       "IRQ4 instead",
       "(COM2 uses IRQ3), or leave out its \",4\""},
      {"-p with a line no port uses, at a write",
       {"-p2,7", "-w", "--sim-start=loader"},
       "Неудачная запись!\n",
       "varnix: 1 byte came in on COM2, but its interrupt (IRQ3) was never taken: -p2,7 hooked "
       "IRQ7 instead",
       "give -p the line the port's card is set to"},
      {"the ROM refuses the upload",
       {"--sim-fault=frame-fe"},
       "ERROR!\n",
       "varnix: the ROM loader refused the loader upload: it answered FEh, a frame it cannot use",
       "check the loader file (-s)"},
      {"the ROM stops answering during the upload",
       {"--sim-fault=reset=3"},
       "ERROR!\n",
       "varnix: the ROM loader stopped answering during the loader upload, after 9 bytes had been "
       "sent",
       "the board was reset or lost power"},
      {"an echo lost during the upload",
       {"--sim-fault=lost-echo=5"},
       "ERROR!\n",
       "varnix: the echo of a byte sent did not come back during the loader upload (5 bytes sent, "
       "4 echoed)",
       "on a one-wire line every byte comes back"},
      {"the loader stops answering during the write",
       {"--sim-fault=reset=800"},
       "Неудачная запись!\n",
       "varnix: the loader did not answer: nothing but echoes came back after the last command "
       "(612 bytes sent in this operation)",
       "the board was reset or lost power",
       // The ROM loader's 55h to a byte in the middle of the block.
       "varnix: the first answer taken for the block at 818Eh (199 bytes) was 55h, not its "
       "length C7h"},
      {"-w while the board waits in its ROM loader",
       {"-w"},
       "Неудачная запись!\n",
       "varnix: the loader did not answer: nothing but echoes came back after the last command (4 "
       "bytes sent in this operation)",
       "with -w the board must already run its loader",
       "varnix: the erase of sector 2 did not end: 60 status answers without FFh (done): 55h "
       "once, nothing 59 times"},
  };
  for (const Case& c : cases) {
    // The file name comes first, so every case is a write unless its options stop the run earlier.
    std::vector<std::string> args{"FIRM.HEX"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.console)) << c.what;
    std::vector<std::string> said = lines_of(r.err);
    // The line about the answers is checked and taken off, so that the checks below find the
    // wire's two lines at the same places in every case.
    if (c.answers != nullptr) {
      // front() on an empty list is undefined, so a missing line has to end the test here.
      ASSERT_FALSE(said.empty()) << c.what;
      EXPECT_EQ(said.front(), c.answers) << c.what;
      said.erase(said.begin());
    }
    // Has to be an ASSERT, as both lines are indexed below. It also fails when a third line is
    // said.
    ASSERT_EQ(said.size(), 2u) << c.what << ": " << r.err;
    // What was seen is compared as a whole line, while the advice is checked by its telling part
    // only, so its other wording may change.
    EXPECT_EQ(said[0], c.seen) << c.what;
    EXPECT_THAT(said[1], StartsWith("varnix: ")) << c.what;
    EXPECT_THAT(said[1], HasSubstr(c.check)) << c.what;
    // No case here turns the trace on, so the advice offers it. With --trace given, the line ends
    // in other words, which the next test checks.
    EXPECT_THAT(said[1], HasSubstr("--trace=FILE records every byte")) << c.what;
    EXPECT_TRUE(same_sound(sounds(), failure_signal())) << c.what;
  }
}

TEST_F(Diagnosis, WithTheTraceOnItPointsToTheTrace) {
  const RunResult r = run_sim({"FIRM.HEX", "--sim-fault=silent", "--trace=wire.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("; the trace shows every byte\n"));
  // The trace file must be there even though the chip never answered, since the message sends the
  // user to it.
  EXPECT_TRUE(exists("wire.txt"));
}

// The loader answered, but not what the write needed: one line of what it
// answered, and nothing about the wire, which was sound.
struct AnswerCase {
  const char* what;
  std::vector<std::string> args;
  const char* said;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.what; }

class LoaderAnswers : public Diagnosis, public ::testing::WithParamInterface<AnswerCase> {};

// The comparison takes in all of stderr, so the two lines about the wire must not follow the one
// about the answer.
TEST_P(LoaderAnswers, AreSaidInOneLine) {
  std::vector<std::string> args{"FIRM.HEX"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run_sim(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("Неудачная запись!\n"));
  EXPECT_EQ(r.err, std::string("varnix: ") + GetParam().said + "\n");
}

// Blocks are 199 = C7h bytes long, so the second starts at 80C7h, the one that wrong-sum-always=2
// spoils. Its sum is refused three times before the write gives up. In the last case the stray E7h
// arrives where the loader's C7h was due and is taken for the length.
INSTANTIATE_TEST_SUITE_P(
    Write, LoaderAnswers,
    ::testing::Values(
        AnswerCase{"wrong_sums_to_the_end",
                   {"--sim-fault=wrong-sum-always=2"},
                   "the loader's sum of the block at 80C7h (199 bytes) never matched: it answered "
                   "78h, 78h, 78h for the 77h sent"},
        AnswerCase{"sector_erase_fails",
                   {"--sim-fault=erase-fails"},
                   "the erase of sector 2 failed: the loader answered 00h (failed)"},
        AnswerCase{"whole_erase_fails",
                   {"-a", "--sim-fault=erase-fails"},
                   "the erase of the FLASH failed: the loader answered 00h (failed)"},
        AnswerCase{"erase_never_ends",
                   {"--sim-fault=erase-never-ends"},
                   "the erase of sector 2 did not end: 60 status answers without FFh (done): 01h "
                   "60 times"},
        AnswerCase{"a_stray_byte_taken_for_the_length",
                   {"--sim-fault=noise=2000"},
                   "the first answer taken for the block at 8800h (199 bytes) was E7h, not its "
                   "length C7h"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Diagnosis, EndOfInputAtTheResetPromptIsSaid) {
  // Empty input ends at the prompt before any key is read. The run treats that as ESC and fails
  // with exit code 1, but it must say so, or a script without a terminal would see no reason for
  // the failure.
  const RunResult ended = run_sim({"FIRM.HEX"}, "");
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_THAT(ended.out, HasSubstr("Please RESET controller and press ANYKEY..."));
  EXPECT_EQ(ended.err, "varnix: standard input ended at the reset prompt; taken as ESC\n");
  EXPECT_TRUE(same_sound(sounds(), failure_signal()));

  // A real ESC is the operator's own choice: nothing to say.
  const RunResult escaped = run_sim({"FIRM.HEX"}, "\x1b");
  // The exit code is the same as for the ended input, so stderr alone tells the two apart.
  EXPECT_EQ(escaped.exit_code, 1);
  EXPECT_EQ(escaped.err, "");
}

}  // namespace
}  // namespace varnix::e2e
