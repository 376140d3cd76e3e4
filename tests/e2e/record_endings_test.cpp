// The run record of every kind of ending holds the step that failed, the
// error lines the console printed, what was said on stderr, and the check's
// result; the station, the unit and names that are not UTF-8 go in as given.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;

// Brings varnix to one kind of ending after another and looks for pieces of JSON in the raw text
// of run.json, without parsing it, so the order of the keys and the escaping are checked as well.
// The table-driven test covers the endings that the simulated board, a key or the command line can
// cause. Separate tests cover a broken output pipe, the station and unit names, and bytes that are
// not UTF-8. The record is read only after the run has ended.
class RecordEnding : public E2eTest {
 protected:
  std::string record() const {
    const Bytes bytes = read("run.json");
    return std::string(bytes.begin(), bytes.end());
  }
};

// The cases fill this by position, so a field that is moved or inserted shifts every case. The
// strings for the record are JSON text as it stands there: a phase carries its own quotes, "probe"
// with them, while null goes without.
struct EndingCase {
  std::string name;
  std::vector<std::string> args;
  std::string keys = "\n";
  std::size_t file_limit = 0;  // every file stops growing here; 0: no limit
  int exit_code = 1;
  std::string failed_phase;    // as in the record: "probe" or null
  std::string console_errors;  // the whole array
  std::string verify;          // "verify_requested" and "verify" as in the record
  std::string message;         // the record's message
  std::string stderr_lines;    // a part of the "stderr" array
  std::string kind;            // the failure's kind; empty for a success
};

// googletest finds this through the namespace of EndingCase and prints the case's name in its
// messages; without it a failing case would show up as a dump of bytes.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one that comes with the fixture.
class Endings : public RecordEnding, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(Endings, HoldTheirPhaseErrorLinesAndCheck) {
  const EndingCase& c = GetParam();
  // For the strict case: 32 bytes, the 16th on FFFFh when loaded at FFF0h.
  Bytes top(32);
  // Each byte has its own value, so the message shows which one was dropped: index 15 lies at
  // FFFFh and holds 41h + 0Fh = 50h. The 16 bytes after it are the ones that go on from 0000h.
  for (std::size_t i = 0; i < top.size(); ++i) top[i] = static_cast<std::uint8_t>(0x41 + i);
  // Written for every case, though only strict_input names it.
  write("W.BIN", top);
  // Has to come before the run. The 20000 bytes of the output case stop the 65536 bytes of
  // board.bin but leave room for the record, which must still be written to tell of the failure.
  limit_file_size(c.file_limit);
  std::vector<std::string> args = c.args;
  args.push_back("--report=run.json");
  const RunResult r = run_sim(args, c.keys);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  const std::string json = record();
  // The comma at the end of the pattern closes the value, so a longer value that merely begins in
  // the same way does not pass. The patterns for the message and the error lines do the same.
  EXPECT_THAT(json, HasSubstr(R"("failed_phase":)" + c.failed_phase + ","));
  EXPECT_THAT(json, HasSubstr(R"("message":)" + c.message + ","));
  EXPECT_THAT(json, HasSubstr(R"("console_errors":)" + c.console_errors + ","));
  EXPECT_THAT(json, HasSubstr(c.verify));
  // Only the start of the array is given where the wording on stderr is not what the case is
  // about; "stderr":[] on the other hand demands that nothing was said.
  EXPECT_THAT(json, HasSubstr(c.stderr_lines));
  // Holds for ESC at the reset box as well: that is the operator's stop, not a signal or a broken
  // pipe. BrokenPipeSaysSoWithThePhase has the other side.
  EXPECT_THAT(json, HasSubstr(R"("ended_by":null,)"));
  if (c.kind.empty()) {
    EXPECT_THAT(json, HasSubstr(R"("failure":null,)"));
  } else {
    // The failure object repeats the phase and the message of the top level word for word, null
    // included: after ESC it has the phase "reset" and a null message.
    EXPECT_THAT(json, HasSubstr(R"("failure":{"kind":")" + c.kind + R"(","phase":)" +
                                c.failed_phase + R"(,"message":)" + c.message + "},"));
  }
}

// Shared by the cases that run without --verify. The null says that no check took place, unlike a
// check that found no differences.
const std::string not_verified = R"("verify_requested":false,"verify":null,)";

// In verify_mismatch the bit 04h is stuck at one at 8000h, so the C3h written there reads back as
// C7h, the single difference among 2529 bytes. The raw string in read_back needs the delimiter x
// because its text holds a bracket followed by a quote, which would end a plain one. The lambda
// makes each case's name part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Endings,
    ::testing::Values(
        EndingCase{"probe",
                   {"FIRM.HEX", "--sim-fault=silent"},
                   "\n",
                   0,
                   1,
                   R"("probe")",
                   R"(["Поиск bootstrap loader ... неудачно"])",
                   not_verified,
                   R"("Поиск bootstrap loader ... неудачно")",
                   R"("stderr":["the chip)",
                   "no-answer"},
        EndingCase{"upload",
                   {"FIRM.HEX", "--sim-fault=frame-fe"},
                   "\n",
                   0,
                   1,
                   R"("upload")",
                   R"(["Загрузка программы qorvinp.bin (+0000h) ... ERROR!"])",
                   not_verified,
                   R"("Загрузка программы qorvinp.bin (+0000h) ... ERROR!")",
                   R"("stderr":[)",
                   "upload-refused"},
        EndingCase{"erase",
                   {"FIRM.HEX", "--sim-fault=erase-fails"},
                   "\n",
                   0,
                   1,
                   R"("erase")",
                   R"(["Error!","ERROR! Addr:0000 Dump:[8000]=FF ret=FF","Неудачная запись!"])",
                   not_verified,
                   R"("Неудачная запись!")",
                   R"("stderr":[)",
                   "erase-failed"},
        EndingCase{"block",
                   {"FIRM.HEX", "--sim-fault=wrong-sum-always=2"},
                   "\n",
                   0,
                   1,
                   R"("write")",
                   R"(["ERROR! Addr:8000 Dump:[818E]=6A ret=78","Неудачная запись!"])",
                   not_verified,
                   R"("Неудачная запись!")",
                   R"("stderr":[)",
                   "write-refused"},
        EndingCase{"verify_mismatch",
                   {"FIRM.HEX", "--verify", "--sim-fault=stuck-bit=8000:04"},
                   "\n",
                   0,
                   1,
                   R"("verify")",
                   R"(["ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1",)"
                   R"("Неудачная запись!"])",
                   R"("verify_requested":true,"verify":{"completed":true,"bytes_checked":2529,)"
                   R"("differences":1,"first_difference":{"address":"8000","written":"C3",)"
                   R"("read":"C7"}},)",
                   R"("Неудачная запись!")",
                   R"("stderr":[])",
                   "verify-mismatch"},
        EndingCase{"verified",
                   {"FIRM.HEX", "--verify"},
                   "\n",
                   0,
                   0,
                   "null",
                   "[]",
                   R"("verify_requested":true,"verify":{"completed":true,"bytes_checked":2529,)"
                   R"("differences":0,"first_difference":null},)",
                   "null",
                   R"("stderr":[])",
                   ""},
        EndingCase{
            "read_back",
            {"-t", "-w", "--sim-start=loader", "--sim-fault=silent"},
            "",
            0,
            1,
            R"("read")",
            R"x(["ERROR! Addr:0000. (0,fffe)","Запись файла flash.dmp ... Неудачное чтение!"])x",
            not_verified,
            R"("Запись файла flash.dmp ... Неудачное чтение!")",
            R"("stderr":[)",
            "no-answer"},
        // The FLASH file of the simulated board is 65536 bytes: more than the limit.
        EndingCase{"output",
                   {"FIRM.HEX"},
                   "\n",
                   20000,
                   1,
                   R"("output")",
                   "[]",
                   not_verified,
                   R"("cannot write board.bin: File too large")",
                   R"("stderr":["cannot write board.bin: File too large"])",
                   "output"},
        EndingCase{"esc_at_the_reset_box",
                   {"FIRM.HEX"},
                   "\x1b",
                   0,
                   1,
                   R"("reset")",
                   "[]",
                   not_verified,
                   "null",
                   R"("stderr":[])",
                   "operator-stop"},
        EndingCase{"strict_input",
                   {"W.BIN,FFF0", "--strict"},
                   "\n",
                   0,
                   1,
                   R"("load")",
                   "[]",
                   not_verified,
                   R"("--strict: the write would not program the input data as given (said )"
                   R"(above); the run stops before the reset box")",
                   R"("stderr":["W.BIN: data for FFFFh (50h) has no place in the image and )"
                   R"(is not written","W.BIN: 16 bytes ran past FFFFh and went on from 0000h, )"
                   R"(over what lies there","--strict: )",
                   "input"},
        EndingCase{"strict_command_line",
                   {"FIRM.HEX", "-v", "--strict"},
                   "\n",
                   0,
                   2,
                   "null",
                   R"(["Неверная опция: -v !"])",
                   not_verified,
                   R"("--strict: VARNIX would not take the command line as written (said )"
                   R"(above); nothing was run")",
                   R"("stderr":["-v is no option of VARNIX; it was ignored","--strict: )",
                   "option"}),
    [](const ::testing::TestParamInfo<EndingCase>& param_info) { return param_info.param.name; });

TEST_F(RecordEnding, BrokenPipeSaysSoWithThePhase) {
  // The reader of the console's output is gone before the run starts, so
  // its first write finds the pipe broken, however fast the run is.
  int output[2];
  // The read end is closed before the fork, so the child inherits no copy of it. A reader left
  // open anywhere would let the writes succeed and the pipe would not break.
  ASSERT_EQ(::pipe(output), 0);
  ::close(output[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    // The shell changes into the test's directory first, so that FIRM.HEX, run.json and err.txt
    // are found by their bare names. printf supplies the key for the reset box, and stderr goes to
    // a file because only stdout is to be broken.
    const std::string in_dir = "cd '" + path("").string() +
                               "' && printf '\\n' | '" VARNIX_BINARY
                               "' FIRM.HEX --com2=sim --clock=virtual -q --report=run.json "
                               "2>err.txt";
    ::execl("/bin/sh", "sh", "-c", in_dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  int status = 0;
  // The record is complete only once the child has ended. Its status is not looked at; the exit
  // code is taken from the record instead.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string json = record();
  EXPECT_THAT(json, HasSubstr(R"("outcome":"failure","exit_code":1,)"));
  // The pattern stops before the phase's value, so the test does not fix at which step the pipe is
  // found broken.
  EXPECT_THAT(json, HasSubstr(R"("ended_by":{"cause":"broken-pipe","signal":"SIGPIPE","phase":)"));
  EXPECT_THAT(json, HasSubstr(R"("message":"ended by a broken pipe (nobody reads the output any )"
                              R"(more) )"));
  const Bytes err = read("err.txt");
  EXPECT_THAT(std::string(err.begin(), err.end()),
              HasSubstr("varnix: ended by a broken pipe (nobody reads the output any more) "));
}

TEST_F(RecordEnding, StationUnitAndTheHost) {
  const RunResult r = run_sim(
      {"FIRM.HEX", "--station=Line 3 / bench \"A\"", "--unit=SN-0042", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Zeroed and filled to one byte less than its size, so the name ends in a zero even if
  // gethostname cuts it short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The quotes around A are given bare on the command line and must come back with backslashes, as
  // JSON needs them.
  EXPECT_THAT(record(),
              HasSubstr(std::string(R"("host":")") + host +
                        R"(","station":"Line 3 / bench \"A\"","unit":"SN-0042","usb":null,)"));
}

TEST_F(RecordEnding, NamesThatAreNotUtf8KeepTheRecordValid) {
  // The dot ends the \xff escape; a hex digit in its place would be read as part of it.
  const std::string name = "Firm\xff.bin";
  write(name, Bytes{0x11, 0x22});
  const RunResult r =
      run_sim({name + ",8000", "--station=st\xe9", "--unit=\xc0", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string json = record();
  // The name as given, not as VARNIX upper-cases it; each byte that is no
  // UTF-8 is the character of its value (U+00FF for FFh).
  EXPECT_THAT(
      json,
      HasSubstr("{\"name\":\"Firm\u00ff.bin\",\"name_hex\":\"4669726dff2e62696e\",\"size\":2,"));
  // The _hex fields keep the bytes exactly as given: 73 74 e9 for the station, c0 for the unit.
  // They are what tells a raw E9h from a name that really held é.
  EXPECT_THAT(json, HasSubstr("\"station\":\"st\u00e9\",\"station_hex\":\"7374e9\","
                              "\"unit\":\"\u00c0\",\"unit_hex\":\"c0\","));
  // Every byte of the record is ASCII or UTF-8: nothing raw from the names.
  EXPECT_EQ(json.find('\xff'), std::string::npos);
  // In valid UTF-8, E9h can only open a three-byte character from U+9000 to U+9FFF, and none of
  // those is in this run's names; a hit means a byte was copied raw.
  EXPECT_EQ(json.find('\xe9'), std::string::npos);
  const std::string checker =
      "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' '" +
      path("run.json").string() + "'";
  // Without python3 on the host this last check is left out and the test rests on the ones above.
  // With it, a byte that is not UTF-8 or a fault in the JSON makes the command end with something
  // other than 0.
  if (std::system("command -v python3 >/dev/null") == 0) {
    EXPECT_EQ(std::system(checker.c_str()), 0) << json;
  }
}

}  // namespace
}  // namespace varnix::e2e
