// What VARNIX takes otherwise than written, as a script meets it: each case
// is said on stderr in one line and the run goes on as it always did; with
// --strict (or VARNIX_STRICT=1) the run stops instead, before the banner for
// the command line (exit 2), before the reset box for the input data (exit 1).

#include <cstdlib>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A variable of the environment for the runs of one test.
class ScopedVariable {
 public:
  // The 1 makes setenv replace a value that is already set. The object keeps the pointer and not
  // the text, so the name has to outlive it, as a string literal does.
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // A copy would unset the variable in its own destructor, while the original still counts on it
  // being set.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  // Runs on every way out of the test, a failed ASSERT included. The variable is removed and not
  // put back to an earlier value, so afterwards the name is unset.
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// One row of the table below. The same row goes through the plain run, the run with --strict and
// the run with VARNIX_STRICT=1, so its arguments must not ask for strict mode themselves.
struct DroppedCase {
  std::string name;
  std::vector<std::string> args;  // FIRM.HEX or the files below are among them
  std::vector<std::pair<std::string, Bytes>> files;
  // Looked for as a substring of stderr, so a row may give two notes in one string, newline
  // between them, and thereby fix their order too.
  std::string line;         // the one line on stderr, "varnix: " and newline included
  // Chooses what a strict run must end with: exit code 1 when true, because the input files have
  // to be read before the trouble shows, and 2 when false.
  bool input_data = false;  // stopped before the reset box, not before the banner
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a failure would show the struct as raw bytes.
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

// Copies the characters as they stand, with no terminating zero, so a HEX file holds exactly the
// records written in the table.
Bytes text(std::string_view content) { return Bytes(content.begin(), content.end()); }

// Byte i holds 41h + i, so a value tells its offset. Loaded at FFF0h, offset 15 of counting(32)
// falls on FFFFh and holds 50h, the byte that the note of binary_across_the_top names. From offset
// 191 on the values start again at 0.
Bytes counting(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i);
  return bytes;
}

class Dropped : public E2eTest, public ::testing::WithParamInterface<DroppedCase> {
 protected:
  void SetUp() override {
    // The override hides the base's SetUp, so it has to be called here, and before write(), which
    // belongs to that base.
    E2eTest::SetUp();
    // Rows that work on FIRM.HEX alone have no files, and the loop then writes nothing.
    for (const auto& [name, bytes] : GetParam().files) write(name, bytes);
  }
};

// Without strict mode the run is as it always was: the console has no
// word of it, the exit code is the run's own, and stderr says it once.
TEST_P(Dropped, IsSaidOnStderrAndTheRunGoesOn) {
  const RunResult r = run_sim(GetParam().args);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(GetParam().line));
  // The word would appear here if the stop message of strict mode came out in a run that did not
  // ask for it.
  EXPECT_THAT(r.err, Not(HasSubstr("--strict")));
  // The byte count at the end of a write shows that the note did not cut the run short.
  EXPECT_THAT(r.out, HasSubstr("Записано: "));
  EXPECT_THAT(r.out, Not(HasSubstr("varnix")));
}

// The note itself must be the same as in the plain run; strict mode adds one closing line that
// says why the run stops. Both kinds of case leave the board untouched.
TEST_P(Dropped, StopsAStrictRun) {
  // GetParam() gives a const reference to a row that the other tests share, so the extra argument
  // goes into a copy.
  std::vector<std::string> args = GetParam().args;
  args.push_back("--strict");
  const RunResult r = run_sim(args);
  EXPECT_THAT(r.err, HasSubstr(GetParam().line));
  // Trouble with the input data is found after the run has begun, so the console already holds
  // finished steps but not yet the reset box. Trouble with the command line is found before there
  // is any banner.
  if (GetParam().input_data) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("varnix: --strict: the write would not program the input data "
                                 "as given (said above); the run stops before the reset box\n"));
    EXPECT_THAT(r.out, HasSubstr("закончена"));
    EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  } else {
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("varnix: --strict: VARNIX would not take the command line as "
                                 "written (said above); nothing was run\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Загрузчик bootstrap")));
  }
  // The whole image is compared, so a single programmed byte would fail the case.
  EXPECT_EQ(board_flash(), blank_image());
}

TEST_P(Dropped, StopsARunWithTheVariableToo) {
  const ScopedVariable strict("VARNIX_STRICT", "1");
  // The arguments are passed without --strict, so a stop can come from the variable alone.
  const RunResult r = run_sim(GetParam().args);
  EXPECT_EQ(r.exit_code, GetParam().input_data ? 1 : 2) << r.out << r.err;
  // The stop message names --strict even where the variable switched the mode on.
  EXPECT_THAT(r.err, HasSubstr("varnix: --strict: "));
}

// The closing lambda turns a row's name into part of the test name, so names must be unique and
// made of letters, digits and underscores. The numbers behind some rows: 1F400h cut to 16 bits is
// F400h, or 62464. A page is the character's code less 48, so 'x' (120) gives 72 and the end of
// the text (0) gives -48. Of 32 bytes at FFF0h, 16 fit up to FFFFh and 16 wrap. Of the 4 data
// bytes at FFFEh, 2 fit and 2 wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dropped,
    ::testing::Values(
        DroppedCase{"invalid_option",
                    {"FIRM.HEX", "-v"},
                    {},
                    "varnix: -v is no option of VARNIX; it was ignored\n"},
        DroppedCase{"port_out_of_range",
                    {"FIRM.HEX", "-p5"},
                    {},
                    "varnix: -p5: VARNIX's ports are 1 to 4 and a; the port was left as it was\n"},
        DroppedCase{"interrupt_line_not_a_digit",
                    {"FIRM.HEX", "-p2,x"},
                    {},
                    "varnix: -p2,x: ',x' names no interrupt line VARNIX takes (one digit, 3 to 9); "
                    "it was ignored\n"},
        DroppedCase{"speed_out_of_range",
                    {"FIRM.HEX", "-r115200"},
                    {},
                    "varnix: -r115200: VARNIX takes speeds from 1 to 57599 bit/s; the option was "
                    "ignored\n"},
        DroppedCase{"block_pause_zero",
                    {"FIRM.HEX", "-y0"},
                    {},
                    "varnix: -y0: the block pause must be 1 ms or more; the option was ignored\n"},
        DroppedCase{"wire_mode",
                    {"FIRM.HEX", "-l2"},
                    {},
                    "varnix: -l2: VARNIX takes -l0 or -l1; the option was ignored\n"},
        DroppedCase{"text_after_a_flag",
                    {"FIRM.HEX", "-quiet"},
                    {},
                    "varnix: -quiet: 'uiet' is not read by VARNIX; it was ignored\n"},
        DroppedCase{"number_beyond_16_bits",
                    {"FIRM.HEX", "-o1F400"},
                    {},
                    "varnix: -o1F400: VARNIX keeps 16 bits of 1F400, so it took 62464 (F400h)\n"},
        DroppedCase{"page_without_a_digit",
                    {"FIRM.HEX", "-g"},
                    {},
                    "varnix: -g: no digit follows; VARNIX selects page -48\n"},
        DroppedCase{"page_of_a_letter",
                    {"FIRM.HEX", "-gx"},
                    {},
                    "varnix: -gx: 'x' is no digit; VARNIX selects page 72\n"},
        DroppedCase{"binary_across_the_top",
                    {"W.BIN,FFF0"},
                    {{"W.BIN", counting(32)}},
                    "varnix: W.BIN: data for FFFFh (50h) has no place in the image and is not "
                    "written\nvarnix: W.BIN: 16 bytes ran past FFFFh and went on from 0000h, over "
                    "what lies there\n",
                    true},
        DroppedCase{"hex_data_at_ffff",
                    {"TOP.HEX"},
                    {{"TOP.HEX", text(":01800000116E\n:01FFFF0034CD\n:00000001FF\n")}},
                    "varnix: TOP.HEX: data for FFFFh (34h) has no place in the image and is not "
                    "written\n",
                    true},
        DroppedCase{"byte_at_fffe_after_only_ff",
                    {"TOP.HEX"},
                    {{"TOP.HEX", text(":01800000116E\n:01FFFE0012F0\n:00000001FF\n")}},
                    "varnix: the byte 12h at FFFEh is not written: the write sends that address "
                    "only inside a block that begins below it, and none reaches it\n",
                    true},
        // An FFh from FFF6h on ends a block at once: the byte behind it is not reached.
        DroppedCase{"byte_at_fffe_after_a_late_gap",
                    {"TOP.HEX"},
                    {{"TOP.HEX", text(":01FFF50011FA\n:01FFFE0012F0\n:00000001FF\n")}},
                    "varnix: the byte 12h at FFFEh is not written: the write sends that address "
                    "only inside a block that begins below it, and none reaches it\n",
                    true},
        DroppedCase{"hex_record_wrapping",
                    {"WRAP.HEX"},
                    {{"WRAP.HEX", text(":04FFFE001122334455\n:00000001FF\n")}},
                    "varnix: WRAP.HEX: 2 bytes ran past FFFFh and went on from 0000h, over what "
                    "lies there\n",
                    true},
        DroppedCase{"hex_unknown_record_type",
                    {"ODD.HEX"},
                    {{"ODD.HEX", text(":01800000116E\n:0100000711E7\n:00000001FF\n")}},
                    "varnix: ODD.HEX: 1 record of unknown type (the first, type 07h, on line 2) "
                    "skipped\n",
                    true}),
    [](const ::testing::TestParamInfo<DroppedCase>& param_info) { return param_info.param.name; });

// Values that end the run later, when it follows them: the loader started at
// 0000h, and a speed that the port has not. Said, and refused under strict
// mode before the banner.
TEST_F(E2eTest, ValuesThatTheRunCannotUseAreSaidAndRefusedUnderStrictMode) {
  // The line may be just the beginning of a note, as in the last row, since it is matched as a
  // substring. The option under test must be the second argument, because args[1] labels the
  // failures.
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"FIRM.HEX", "-o"}, "varnix: -o: no address follows; VARNIX starts the loader at 0000h\n"},
      {{"FIRM.HEX", "-r9601"},
       "varnix: -r9601: the port sets only 110, 300, 600, 1200, 2400, 4800, 9600, 10400, 19200, "
       "38400 or 57600 bit/s; 9601 cannot be set, and the port will not open\n"},
      {{"FIRM.HEX", "-r57599"}, "varnix: -r57599: the port sets only 110, "},
  };
  for (const Case& c : cases) {
    // The exit code of the plain run is left unchecked: what matters here is that the note is
    // given although the value is taken and not dropped.
    const RunResult plain = run_sim(c.args);
    EXPECT_THAT(plain.err, HasSubstr(c.line)) << c.args[1];
    std::vector<std::string> args = c.args;
    args.push_back("--strict");
    const RunResult strict = run_sim(args);
    EXPECT_EQ(strict.exit_code, 2) << c.args[1] << strict.err;
    EXPECT_THAT(strict.err, HasSubstr(c.line)) << c.args[1];
    // With no banner on the console, the refusal came before the run began, not at the point where
    // the value would have ended it.
    EXPECT_THAT(strict.out, Not(HasSubstr("Загрузчик bootstrap"))) << c.args[1];
  }
}

// Host options that a read-back does not follow.
TEST_F(E2eTest, HostOptionsThatAReadBackDropsAreSaid) {
  // The last row repeats the one before it with --read-file=- added: naming the output that way
  // still means a raw file, so the note stays.
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"-t", "--verify"}, "varnix: --verify checks a write: with -t nothing is written"},
      {{"-t", "--read-skip-ff"}, "varnix: --read-skip-ff: a raw file holds every byte"},
      {{"-t", "--read-skip-ff", "--read-file=-"}, "varnix: --read-skip-ff: a raw file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Starting with the loader already running means there is no reset box to answer, which is why
    // the runs below get no keys at all.
    args.insert(args.end(), {"-w", "--sim-start=loader"});
    const RunResult plain = run_sim(args, "");
    EXPECT_EQ(plain.exit_code, 0) << c.args[1] << plain.err;
    EXPECT_THAT(plain.err, HasSubstr(c.line)) << c.args[1];
    args.push_back("--strict");
    const RunResult strict = run_sim(args, "");
    EXPECT_EQ(strict.exit_code, 2) << c.args[1] << strict.err;
    // A stop for host options has its own wording, apart from the ones for the command line and
    // for the input data.
    EXPECT_THAT(strict.err, HasSubstr("varnix: --strict: the run would not do what its host "
                                      "options ask (said above); nothing was run\n"));
  }
  // The counterpart of the rows above: a HEX file can leave addresses out, so --read-skip-ff has a
  // meaning with B.HEX and stderr must stay empty.
  const RunResult hex =
      run_sim({"-t", "-w", "--sim-start=loader", "--read-skip-ff", "--read-file=B.HEX"}, "");
  EXPECT_EQ(hex.exit_code, 0) << hex.err;
  EXPECT_EQ(hex.err, "");
}

// The console of a run with a dropped option is the run's own, byte for
// byte: the note goes to stderr only.
TEST_F(E2eTest, TheConsoleOfARunWithNotesIsUnchanged) {
  const RunResult plain = run_sim({"FIRM.HEX", "-r9600"});
  // The dropped -r115200 comes after a valid -r9600. If it fell back to the default speed instead
  // of leaving 9600 in place, the console's line about the port would differ and the comparison
  // would fail.
  const RunResult noted = run_sim({"FIRM.HEX", "-r9600", "-r115200"});
  EXPECT_EQ(noted.out, plain.out);
  EXPECT_EQ(noted.exit_code, plain.exit_code);
  EXPECT_EQ(plain.err, "");
}

// The control for the strict tests: where there is nothing to refuse, the option may change
// neither the console nor stderr.
TEST_F(E2eTest, AStrictRunWithNothingDroppedIsTheRunItself) {
  const RunResult plain = run_sim({"FIRM.HEX"});
  const RunResult strict = run_sim({"FIRM.HEX", "--strict"});
  EXPECT_EQ(strict.exit_code, 0) << strict.err;
  EXPECT_EQ(strict.out, plain.out);
  EXPECT_EQ(strict.err, "");
}

// ------------------------------------------------ defaults from the environment

class Environment : public E2eTest {};

// What the command line says of the ports wins over VARNIX_PORT.
TEST_F(Environment, ThePortOfTheCommandLineWins) {
  // A device that cannot be opened, so a run that ends with 0 must have taken its port from the
  // command line.
  const ScopedVariable port("VARNIX_PORT", "/dev/nonexist");
  for (const char* com : {"--com2=sim", "--com1=sim"}) {
    std::vector<std::string> args = {"FIRM.HEX", com, "--clock=virtual", "-q"};
    // The runs use COM2 unless told otherwise, so the simulated COM1 is reached only when -p1
    // selects it.
    if (std::string_view(com) == "--com1=sim") args.push_back("-p1");
    // run() is used in place of run_sim() so that the test itself decides where the port comes
    // from. The newline is the key press that the reset box waits for.
    const RunResult r = run(args, "\n");
    EXPECT_EQ(r.exit_code, 0) << com << "\n" << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("--port"))) << com;
  }
}

TEST_F(Environment, PortAndReportStandForTheirOptions) {
  const ScopedVariable port("VARNIX_PORT", "sim");
  // The plus sign is not part of the file name: the record is read back from runs.jsonl.
  const ScopedVariable report("VARNIX_REPORT", "+runs.jsonl");
  const RunResult r = run({"FIRM.HEX", "--clock=virtual", "-q"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Bytes record = read("runs.jsonl");
  const std::string json(record.begin(), record.end());
  // No option names a port, so the record shows that the variable's device was put behind the
  // default COM2.
  EXPECT_THAT(json, HasSubstr(R"("port":"COM2","device":"sim","outcome":"success")"));
  // The closing newline keeps one record to a line when another is added after it.
  EXPECT_EQ(json.back(), '\n');
}

TEST_F(Environment, TheCommandLineWins) {
  const ScopedVariable port("VARNIX_PORT", "/dev/nonexistent-varnix-port");
  const ScopedVariable report("VARNIX_REPORT", "from-environment.json");
  // The run also has -v, which strict mode refuses, so exit code 0 shows that the value 0 leaves
  // the mode off.
  const ScopedVariable strict("VARNIX_STRICT", "0");
  const RunResult r = run(
      {"FIRM.HEX", "--port=sim", "--clock=virtual", "-q", "-v", "--report=from-command-line.json"},
      "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(exists("from-command-line.json"));
  // The variable's report is replaced, not written in addition to the one from the command line.
  EXPECT_FALSE(exists("from-environment.json"));
}

TEST_F(Environment, ARunRefusedForABadOptionWritesTheRecordOfTheVariable) {
  const ScopedVariable report("VARNIX_REPORT", "run.json");
  const RunResult r = run_sim({"FIRM.HEX", "--bogus"});
  EXPECT_EQ(r.exit_code, 2);
  // The record has to be written although the arguments were refused. Its failed_phase is null
  // because the run did not get as far as a phase.
  const Bytes record = read("run.json");
  EXPECT_THAT(std::string(record.begin(), record.end()),
              HasSubstr(R"("outcome":"host-error","exit_code":2,"failed_phase":null,)"
                        R"("message":"unknown host option --bogus; 'varnix --help' lists them")"));
}

TEST_F(Environment, ABadVariableIsABadHostOption) {
  const ScopedVariable strict("VARNIX_STRICT", "yes");
  const RunResult r = run_sim({"FIRM.HEX"});
  EXPECT_EQ(r.exit_code, 2);
  // Compared as a whole, not as a substring: the bad variable is the one thing said, and the empty
  // console below shows that the run did not start.
  EXPECT_EQ(r.err, "varnix: VARNIX_STRICT: expected 1 or 0, not 'yes'\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace varnix::e2e

namespace varnix::e2e {
namespace {

// A host option given twice: said on stderr and in the record, the last one
// counting; a strict run ends before anything is opened.
TEST_F(E2eTest, AHostOptionGivenTwiceIsSaidAndStopsAStrictRun) {
  // Shared by both runs: the first must contain it, the strict one must print it followed by the
  // stop line and nothing else.
  const std::string said =
      "varnix: --reset is given more than once; the last one, --reset=key, counts\n";
  // The two values differ in what the console shows: with none counting, there would be no reset
  // box to look for below.
  const RunResult r = run_sim({"FIRM.HEX", "--reset=none", "--reset=key", "--report=run.json"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(said));
  EXPECT_THAT(r.out, HasSubstr("Please RESET"));  // the key wait: the last one counted
  const Bytes record = read("run.json");
  EXPECT_THAT(std::string(record.begin(), record.end()),
              HasSubstr(R"("stderr":["--reset is given more than once; )"));
  // The first run has programmed FIRM.HEX into the board. Without filling it with FFh again, the
  // last check could not tell whether the strict run wrote anything.
  set_board_flash(0xFF);
  const RunResult strict = run_sim({"FIRM.HEX", "--reset=none", "--reset=key", "--strict"});
  EXPECT_EQ(strict.exit_code, 2) << strict.out << strict.err;
  EXPECT_EQ(strict.err, said +
                            "varnix: --strict: a host option is given more than once (said "
                            "above); nothing was run\n");
  // Not even the banner comes out, so the refusal precedes the run's first console line.
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(board_flash(), blank_image());
}

}  // namespace
}  // namespace varnix::e2e
