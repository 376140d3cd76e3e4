// examples/yield.jq on the records of a simulated shift: three starts of the
// gang on two stations, a board that passes at its retry, a set that never
// answers and a set that fails its check.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/e2e_fixture.h"
#include "tests/support/record_schema.h"

namespace varnix::e2e {
namespace {

class Yield : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  void gang(std::vector<std::string> args, std::string_view keys) const {
    std::vector<std::string> all;
    for (int socket = 1; socket <= 4; ++socket)
      all.push_back("--port=A" + std::to_string(socket) + "=sim:b" + std::to_string(socket) +
                    ".bin");
    all.push_back("--report=+shift.jsonl");
    all.insert(all.end(), args.begin(), args.end());
    for (const char* arg : {"FIRM.HEX", "-q", "--clock=virtual"}) all.push_back(arg);
    const RunResult r = run(all, keys);
    EXPECT_NE(r.exit_code, 2) << r.out << r.err;
  }

  std::string yield_table() const {
    const std::string command = "/usr/bin/jq -r -s -f '" VARNIX_SOURCE_DIR "/examples/yield.jq' '" +
                                path("shift.jsonl").string() + "' 2>&1";
    std::string out;
    if (FILE* jq = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, jq)) > 0;) out.append(buffer, n);
      pclose(jq);
    }
    return out;
  }
};

TEST_F(Yield, FirstPassAndFinalPerStationSocketAndFailureKind) {
  // A varnix whose board A2 does not answer at its first attempt in round 1.
  const std::string script = path("flaky-varnix").string();
  std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *record-1-2-1.jsonl*) exec " VARNIX_BINARY
                           " \"$@\" --sim-fault=silent;; esac\nexec " VARNIX_BINARY " \"$@\"\n";
  chmod(script.c_str(), 0755);
  // Two rounds on st-1, A2 passing at its retry; then a set that never
  // answers, retried once; then st-2, whose boards fail the check.
  gang({"--varnix=" + script, "--retry=1", "--repeat", "--station=st-1"}, "\n\n\nq");
  gang({"--retry=1", "--station=st-1", "--sim-fault=silent"}, "\n\n");
  gang({"--station=st-2", "--sim-fault=stuck-bit=8000:04"}, "\n");
  std::ifstream in(path("shift.jsonl"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u + 8u + 4u);
  EXPECT_EQ(varnix::testing::schema_problems(lines), "");
  EXPECT_EQ(yield_table(),
            "station  socket  boards  first-pass  final\n"
            "st-1     all     12      58.3%       66.7%\n"
            "st-1     A1      3       66.7%       66.7%\n"
            "st-1     A2      3       33.3%       66.7%\n"
            "st-1     A3      3       66.7%       66.7%\n"
            "st-1     A4      3       66.7%       66.7%\n"
            "st-2     all     4       0%          0%\n"
            "st-2     A1      1       0%          0%\n"
            "st-2     A2      1       0%          0%\n"
            "st-2     A3      1       0%          0%\n"
            "st-2     A4      1       0%          0%\n"
            "\n"
            "failure kind     first-pass  final\n"
            "no-answer        5           4\n"
            "verify-mismatch  4           4\n");
}

}  // namespace
}  // namespace varnix::e2e
