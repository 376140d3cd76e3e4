// varnix-gang with a station profile, on simulated boards and the virtual
// clock: the profile checked before the prompt, locked mode, and the retry
// policy by kind of failure with sockets taken out after failures in a row.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/host/sha256.h"
#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class GangProfile : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  std::string sha256_of(std::string_view name) const {
    const Bytes bytes = read(name);
    return platform::sha256_hex(bytes.data(), bytes.size());
  }

  // The sample job on sockets A1 and A2, with `top` before its tables.
  std::string write_profile(const std::string& top = "", const std::string& image_hash = "") {
    const std::string text =
        "product = \"KVX-7\"\nwork_order = \"WO-113\"\nreport = \"runs.jsonl\"\n" + top +
        "[loader]\nfile = \"qorvinp.bin\"\nsha256 = \"" + sha256_of("qorvinp.bin") +
        "\"\n[[input]]\nfile = \"FIRM.HEX\"\nsha256 = \"" +
        (image_hash.empty() ? sha256_of("FIRM.HEX") : image_hash) +
        "\"\n[options]\nverify = true\n"
        "[[socket]]\nlabel = \"A1\"\nport = \"sim:b1.bin\"\n"
        "[[socket]]\nlabel = \"A2\"\nport = \"sim:b2.bin\"\n";
    const Bytes bytes(text.begin(), text.end());
    write("station.toml", bytes);
    return "--profile=" + path("station.toml").string();
  }

  // A varnix whose board in socket A1 answers nothing and whose board in A2
  // has a FLASH cell that keeps its bits set.
  std::string faulty_varnix() const {
    const std::string script = path("faulty-varnix").string();
    std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in\n"
                          << "  *b1.bin*) exec " << VARNIX_BINARY
                          << " \"$@\" --sim-fault=silent;;\n"
                          << "  *b2.bin*) exec " << VARNIX_BINARY
                          << " \"$@\" --sim-fault=stuck-bit=8000:FF;;\nesac\n";
    chmod(script.c_str(), 0755);
    return "--varnix=" + script;
  }

  std::vector<nlohmann::json> records() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

TEST_F(GangProfile, TheJobRunsFromTheProfileAlone) {
  const RunResult r = run({write_profile(), "--clock=virtual", "-q"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("A1 "));
  EXPECT_THAT(r.out, HasSubstr("Запрограммировано плат: 2 из 2"));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2U);
  for (const nlohmann::json& record : lines) {
    EXPECT_EQ(record["files"][0]["sha256"], sha256_of("FIRM.HEX"));
    EXPECT_EQ(record["files"][0]["path"], path("FIRM.HEX").string());
  }
}

// Checked before the prompt: a hash that differs names both, an unknown key
// its line; no board is touched.
TEST_F(GangProfile, AProfileThatDoesNotHoldEndsBeforeThePrompt) {
  const std::string wrong(64, '0');
  struct Case {
    std::string top, hash, said;
  };
  const Case cases[] = {
      {"", wrong,
       "station.toml:9: input.sha256: " + path("FIRM.HEX").string() + ": SHA-256 expected " +
           wrong + ", found " + sha256_of("FIRM.HEX")},
      {"speed = 9600\n", "", "station.toml:4: speed: unknown key"},
  };
  for (const auto& [top, hash, said] : cases) {
    const RunResult r = run({write_profile(top, hash), "--clock=virtual", "-q"}, "\n");
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(said));
    EXPECT_THAT(r.out, Not(HasSubstr("Сбросьте")));
    EXPECT_FALSE(exists("b1.bin"));
  }
}

TEST_F(GangProfile, TheCommandLineCannotChangeTheJobWithoutUnlock) {
  write("OTHER.BIN", Bytes{1, 2, 3});
  const std::string profile = write_profile();
  for (const std::string& argument :
       {std::string("OTHER.BIN,C000"), std::string("--no-verify"), std::string("-sqorvinp.bin")}) {
    const RunResult r = run({profile, argument, "--clock=virtual", "-q"}, "\n");
    EXPECT_EQ(r.exit_code, 2) << argument;
    EXPECT_THAT(r.err, HasSubstr("varnix-gang: " + argument + ": "));
    EXPECT_THAT(r.err, HasSubstr("--unlock"));
    EXPECT_FALSE(exists("b1.bin"));
  }
  const RunResult r = run({profile, "--unlock", "OTHER.BIN,C000", "--clock=virtual", "-q"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Under on = ["no-answer"] the silent board is tried again and the board
// that does not hold the image is not.
TEST_F(GangProfile, OnlyTheListedKindsAreTriedAgain) {
  const RunResult r = run({write_profile("retry = { attempts = 1, on = [\"no-answer\"] }\n"),
                           faulty_varnix(), "--clock=virtual", "-q"},
                          "\n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  std::map<std::string, int> attempts;
  for (const nlohmann::json& record : records())
    attempts[record["gang"]["label"]] = record["gang"]["attempt"];
  EXPECT_EQ(attempts["A1"], 2);
  EXPECT_EQ(attempts["A2"], 1);
  EXPECT_THAT(r.out, HasSubstr("Сбросьте снова плату A1 "));
}

// A socket whose boards fail twice in a row is taken out of the next round.
TEST_F(GangProfile, ASocketThatFailsOnBoardsInARowIsTakenOut) {
  const RunResult r =
      run({write_profile("stop_after = 2\n"), faulty_varnix(), "--repeat", "--clock=virtual", "-q"},
          "\n\n\nq");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: гнездо A1 отключено: 2 отказа подряд\n"));
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: гнездо A2 отключено: 2 отказа подряд\n"));
  // Both are out after round 2: the gang ends without a third.
  std::set<int> rounds;
  for (const nlohmann::json& record : records()) rounds.insert(record["gang"]["round"].get<int>());
  EXPECT_EQ(rounds, (std::set<int>{1, 2}));
}

}  // namespace
}  // namespace varnix::e2e

namespace varnix::e2e {
namespace {

// Asked once at the start, the operator's name goes into every record with
// the profile's product and work order.
TEST_F(GangProfile, TheOperatorAskedOnceAndTheJobAreInEveryRecord) {
  const RunResult r =
      run({write_profile("operator = \"ask\"\n"), "--clock=virtual", "-q"}, "Ивановx\x7f\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Оператор: введите имя и нажмите Enter: Ивановx\b \b\n"));
  const auto lines = records();
  ASSERT_EQ(lines.size(), 2U);
  for (const nlohmann::json& record : lines) {
    EXPECT_EQ(record["operator"], "Иванов");
    EXPECT_EQ(record["product"], "KVX-7");
    EXPECT_EQ(record["work_order"], "WO-113");
  }
}

TEST_F(GangProfile, NoNameForTheOperatorTouchesNoBoard) {
  for (const char* keys : {"\n", "\x1b", ""}) {
    const RunResult r = run({write_profile("operator = \"ask\"\n"), "--clock=virtual", "-q"}, keys);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("the operator's name is needed"));
    EXPECT_FALSE(exists("b1.bin"));
  }
}

TEST_F(GangProfile, TheOperatorAndTheJobFromTheCommandLine) {
  const RunResult r =
      run({"--port=sim:b1.bin", "--operator=Petrov", "--product=P-1", "--work-order=W-9",
           "--report=+runs.jsonl", "FIRM.HEX", "--clock=virtual", "-q"},
          "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["operator"], "Petrov");
  EXPECT_EQ(lines[0]["product"], "P-1");
  EXPECT_EQ(lines[0]["work_order"], "W-9");
}

}  // namespace
}  // namespace varnix::e2e
