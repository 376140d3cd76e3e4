// --report: one JSON object per run, whichever way the run ends; +FILE
// appends it as one whole line, also when runs share the file.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "programs/varnix/crc32.h"
#include "tests/support/e2e_fixture.h"
#include "varnix/target/flash_program.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// report() gives the file as one text for searches across fields, and lines() splits it to count
// the records, since a record takes one line.
class Report : public E2eTest {
 protected:
  std::string report() const {
    const Bytes bytes = read("run.json");
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(report());
    // getline drops the newline and also returns a last line that has none, so the count of lines
    // does not show that a record ends with one.
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
};

// What the write sends: the image's blocks in address order.
std::pair<std::uint32_t, std::uint32_t> programmed(const Image& image) {
  // Count and checksum run on through the blocks as if they were joined; the gaps between blocks
  // enter neither.
  std::uint32_t crc = 0;
  std::uint32_t count = 0;
  // Each search starts at the end of the block before, so no block is counted twice, and the loop
  // stops when no further block is found.
  for (auto block = image_next_block(image.data(), 0); block;
       block = image_next_block(image.data(), block->end)) {
    crc = crc32_update(crc, image.data() + block->start, block->length());
    count += block->length();
  }
  return {crc, count};
}

// Eight lower-case digits with leading zeros, as the record writes a checksum: 1A2Bh becomes
// 00001a2b.
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

TEST_F(Report, WriteThatSucceeds) {
  const RunResult r = run_sim({"FIRM.HEX", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string json = report();
  const auto [crc, count] = programmed(hex_image("FIRM.HEX"));
  EXPECT_EQ(count, 2529U);
  EXPECT_THAT(json, HasSubstr(R"("operation":"write","files":[{"name":"FIRM.HEX","size":)" +
                              std::to_string(read("FIRM.HEX").size()) + R"(,"path":)"));
  EXPECT_THAT(json, HasSubstr(R"("crc32":")" + hex8(crc) + R"(","bytes":2529,)"));
  EXPECT_THAT(json, HasSubstr(R"("port":"COM2","device":"sim","outcome":"success","exit_code":0,)"
                              R"("failed_phase":null,"message":null,"host_notes":[],)"));
  // The steps in their order, each sector erased as the write reaches it.
  EXPECT_TRUE(
      std::regex_search(json, std::regex(R"("phases":\[\{"name":"link","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"load","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"reset","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"probe","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"upload","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"write","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"erase","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"write","seconds":1\.[0-9]+\},)"
                                         R"(\{"name":"erase","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"write","seconds":[0-9.e-]+\},)"
                                         R"(\{"name":"done","seconds":0\.[2-3][0-9]*\}\])")))
      << json;
  // The operation's phases together took what the summary printed.
  double operation = 0;
  const std::regex timed(R"x(\{"name":"(erase|write)","seconds":([0-9.]+)\})x");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), timed);
       it != std::sregex_iterator(); ++it)
    operation += std::stod((*it)[2].str());
  EXPECT_NEAR(operation, 1.535, 0.005);
  EXPECT_THAT(r.out, HasSubstr("время записи: 1.53 sec."));
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(lines().size(), 1U);
}

TEST_F(Report, ReadBack) {
  const RunResult r = run_sim({"-t", "-w", "--sim-start=loader", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A read-back has no input files and no checksum, but it does count its bytes: 65536, the whole
  // memory.
  EXPECT_THAT(report(), HasSubstr(R"("operation":"read","files":[],"crc32":null,"bytes":65536,)"));
}

// A read of a range reads its bytes, and the record says so.
TEST_F(Report, ReadBackOfARangeSaysItsBytes) {
  const RunResult r = run_sim({"-t", "-w", "--sim-start=loader", "--read-range=8000:100",
                               "--read-file=part.bin", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("part.bin").size(), 256U);
  EXPECT_THAT(report(), HasSubstr(R"("crc32":null,"bytes":256,)"));
}

TEST_F(Report, FailureSaysTheStepAndTheMessageAsPrinted) {
  const RunResult r = run_sim({"FIRM.HEX", "--sim-fault=silent", "--report=run.json"});
  ASSERT_EQ(r.exit_code, 1);
  const std::string json = report();
  EXPECT_THAT(json, HasSubstr(R"("crc32":null,"bytes":null,)"));
  EXPECT_THAT(
      json,
      HasSubstr(R"("outcome":"failure","exit_code":1,"failed_phase":"probe",)"
                R"("message":"Поиск bootstrap loader ... неудачно","host_notes":["the chip)"));
}

TEST_F(Report, EndsBeforeTheRunStepsAreWrittenToo) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (
      const Case& c : {
          Case{{"MISSING.HEX"},
               R"("outcome":"failure","exit_code":1,"failed_phase":null,)"
               R"("message":"Файл MISSING.HEX не найден!")"},
          // The file that is not there is in the record, with no size.
          Case{{"FIRM.HEX", "missing.hex,100"}, R"("files":[{"name":"FIRM.HEX","size":7138,)"},
          Case{{"FIRM.HEX", "missing.hex,100"},
               R"({"name":"missing.hex","size":null,"path":null,"sha256":null,"role":"input"})"},
          Case{{"-h"}, R"("operation":null,)"},
          Case{{"-h"}, R"("failure":{"kind":"option",)"},
          Case{{"-q"}, R"("failure":{"kind":"option",)"},
          Case{{"MISSING.HEX"}, R"("failure":{"kind":"input",)"},
          Case{{"FIRM.HEX", "-p3"}, R"("operation":"write",)"},
          Case{{"FIRM.HEX", "-p3"},
               R"("port":"COM3","device":null,"outcome":"host-error","exit_code":2,)"
               R"("failed_phase":null,"message":"COM3 has no serial device on this host; )"},
          Case{
              {"FIRM.HEX", "--sim-start=nowhere"},
              R"("outcome":"host-error","exit_code":2,"failed_phase":null,"message":"--sim-start: )"},
      }) {
    std::vector<std::string> args = c.args;
    args.push_back("--report=run.json");
    run_sim(args);
    EXPECT_THAT(report(), HasSubstr(c.want)) << c.args.front();
  }
}

TEST_F(Report, EscAtTheResetPromptIsNoMessageOfTheBox) {
  const RunResult r = run_sim({"FIRM.HEX", "--report=run.json"}, "\x1b");
  ASSERT_EQ(r.exit_code, 1);
  EXPECT_THAT(report(), HasSubstr(R"("failed_phase":"reset","message":null,)"));
}

TEST_F(Report, PlainFileIsReplacedPlusFileAppendedTo) {
  run_sim({"FIRM.HEX", "--report=run.json"});
  // This run fails on purpose, so its record differs from the first and shows which of the two is
  // left in the file.
  run_sim({"FIRM.HEX", "--report=run.json", "--sim-fault=silent"});
  // A fatal check, because the next line indexes into the result.
  ASSERT_EQ(lines().size(), 1U);
  EXPECT_THAT(lines()[0], HasSubstr(R"("outcome":"failure")"));
  run_sim({"FIRM.HEX", "--report=+run.json"});
  ASSERT_EQ(lines().size(), 2U);
  EXPECT_THAT(lines()[1], HasSubstr(R"("outcome":"success")"));
}

TEST_F(Report, RunsSharingAFileEachAddOneWholeLine) {
  constexpr int runs = 6;
  std::vector<pid_t> pids;
  // An empty file of the test's own: input that ends at once.
  const int no_keys = ::open(path("no-keys").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  for (int i = 0; i < runs; ++i) {
    pids.push_back(
        start({"FIRM.HEX", "-w", "-q", "--com2=sim", "--sim-start=loader", "--clock=virtual",
               "--sim-flash=b" + std::to_string(i) + ".bin", "--report=+run.json"},
              no_keys));
  }
  for (pid_t pid : pids) EXPECT_EQ(finish(pid).exit_code, 0);
  ::close(no_keys);
  const std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(runs)) << report();
  for (const std::string& line : all) {
    EXPECT_TRUE(line.starts_with(R"({"record_version":3,"version":)")) << line;
    EXPECT_TRUE(line.ends_with(R"("work_order":null,"serial":null})")) << line;
  }
}

}  // namespace
}  // namespace varnix::e2e

namespace varnix::e2e {
namespace {

TEST_F(Report, StoppedBySignalSaysSo) {
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  const pid_t pid = start(
      {"FIRM.HEX", "--com2=sim", "--clock=virtual", "--sim-flash=board.bin", "--report=run.json"},
      keys[0]);
  ::close(keys[0]);
  // The key never comes: the run waits at the reset box until the signal.
  for (int i = 0; i < 500 && output_so_far().find("Please RESET") == std::string::npos; ++i)
    ::usleep(10'000);
  ::kill(pid, SIGTERM);
  const RunResult r = finish(pid);
  ::close(keys[1]);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(report(), HasSubstr(R"("failed_phase":"reset",)"
                                  R"("message":"ended by SIGTERM at the reset prompt",)"));
  EXPECT_THAT(report(), HasSubstr(R"("ended_by":{"cause":"signal","signal":"SIGTERM",)"
                                  R"("phase":"reset"})"));
  EXPECT_THAT(report(), HasSubstr(R"("failure":{"kind":"signal","phase":"reset",)"));
  EXPECT_THAT(r.err, HasSubstr("varnix: ended by SIGTERM at the reset prompt\n"));
  EXPECT_THAT(report(), HasSubstr(R"("phases":[{"name":"link")"));
}

}  // namespace
}  // namespace varnix::e2e

namespace varnix::e2e {
namespace {

// A record that cannot be written ends the run before the board is
// touched, as any of its outputs does.
TEST_F(Report, ThatCannotBeWrittenEndsTheRunBeforeTheResetBox) {
  const RunResult r = run_sim({"FIRM.HEX", "-q", "--report=no-such-dir/run.json"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("varnix: --report (no-such-dir/run.json) lies in no-such-dir, a "
                               "directory that does not exist; nothing was written\n"));
  // The prompt must not have appeared, or the user could already have been told to reset the
  // board.
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
}

}  // namespace
}  // namespace varnix::e2e
