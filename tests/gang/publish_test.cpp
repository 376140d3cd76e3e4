// varnix-gang publishing its records to a real broker (mosquitto) on
// loopback, started, stopped and started again by the test, with simulated
// boards on the virtual clock: what arrives, on which topic, and what a
// broker that is away or refuses the login keeps in the spool.

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/e2e_fixture.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/record_schema.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using varnix::testing::MqttBroker;

constexpr int boards = 4;
constexpr const char* records_topic = "plant/+/+/record";

class GangPublish : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    use_program(VARNIX_GANG_BINARY);
    std::filesystem::create_directory(path("broker"));
  }

  std::vector<std::string> gang_args(const MqttBroker& broker,
                                     std::vector<std::string> more) const {
    std::vector<std::string> all;
    for (int board = 1; board <= boards; ++board)
      all.push_back("--port=sim:b" + std::to_string(board) + ".bin");
    all.push_back("--report=+runs.jsonl");
    all.push_back("--publish=" + broker.url("plant"));
    all.insert(all.end(), more.begin(), more.end());
    for (const char* arg : {"FIRM.HEX", "-q", "--station=st-1", "--clock=virtual"})
      all.push_back(arg);
    return all;
  }

  std::vector<std::string> spooled() const {
    std::ifstream in(path("runs.jsonl.spool"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> written() const {
    std::ifstream in(path("runs.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

struct Message {
  std::string topic;
  nlohmann::json payload;
};

std::vector<Message> messages(const std::vector<std::string>& lines) {
  std::vector<Message> all;
  for (const std::string& line : lines) {
    const auto space = line.find(' ');
    all.push_back(
        {line.substr(0, space), nlohmann::json::parse(line.substr(space + 1), nullptr, false)});
  }
  return all;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(GangPublish, EachRecordGoesToItsSocketsTopicAndTheStateIsRetained) {
  MqttBroker broker(path("broker"));
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(broker.subscribe("quality", records_topic));
  const RunResult r = run(gang_args(broker, {"--publish-progress"}), "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const auto got = messages(broker.collect("quality", records_topic, boards, 10));
  ASSERT_EQ(got.size(), static_cast<std::size_t>(boards));
  std::set<std::string> topics;
  for (const Message& m : got) {
    ASSERT_TRUE(m.payload.is_object()) << m.topic;
    EXPECT_EQ(m.topic,
              "plant/st-1/" + std::to_string(m.payload["gang"]["index"].get<int>()) + "/record");
    EXPECT_EQ(m.payload["outcome"], "success");
    topics.insert(m.topic);
  }
  EXPECT_EQ(topics.size(), static_cast<std::size_t>(boards));
  std::vector<std::string> payloads;
  for (const Message& m : got) payloads.push_back(m.payload.dump());
  EXPECT_EQ(varnix::testing::schema_problems(payloads), "");
  // The same records as in the file.
  EXPECT_EQ(written().size(), static_cast<std::size_t>(boards));
  const auto state = broker.retained("plant/st-1/state");
  ASSERT_TRUE(state);
  const auto json = nlohmann::json::parse(state->substr(0), nullptr, false);
  EXPECT_EQ(json["state"], "stopped") << *state;
  EXPECT_EQ(json["programmed"], boards) << *state;
  EXPECT_FALSE(exists("runs.jsonl.spool"));
}

TEST_F(GangPublish, SocketsOfTheirOwnPublishEachSocketsStateAndCounts) {
  MqttBroker broker(path("broker"));
  ASSERT_TRUE(broker.start());
  const RunResult r = run(gang_args(broker, {"--publish-progress", "--sockets=own"}), "2\n4\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto state = broker.retained("plant/st-1/state");
  ASSERT_TRUE(state);
  const auto json = nlohmann::json::parse(*state, nullptr, false);
  EXPECT_EQ(json["state"], "stopped") << *state;
  EXPECT_EQ(json["boards"], 2) << *state;
  EXPECT_EQ(json["programmed"], 2) << *state;
  ASSERT_EQ(json["sockets"].size(), static_cast<std::size_t>(boards)) << *state;
  EXPECT_EQ(json["sockets"][1]["label"], "2");
  EXPECT_EQ(json["sockets"][1]["state"], "passed");
  EXPECT_EQ(json["sockets"][1]["passed"], 1);
  EXPECT_EQ(json["sockets"][0]["state"], "waiting");
  EXPECT_EQ(json["sockets"][0]["passed"], 0);
}

TEST_F(GangPublish, ABrokerAwayForTheRoundGetsEveryRecordOnceItIsBack) {
  MqttBroker broker(path("broker"));
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(broker.subscribe("quality", records_topic));
  broker.stop();
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  const pid_t gang = start(gang_args(broker, {"--repeat"}), keys[0]);
  close(keys[0]);
  ASSERT_EQ(::write(keys[1], "\n", 1), 1);
  // The round ends and the gang waits at its prompt for the next boards.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output_so_far().find("Следующие платы") == std::string::npos &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(spooled().size(), static_cast<std::size_t>(boards));
  ASSERT_TRUE(broker.start());
  const auto got = messages(broker.collect("quality", records_topic, boards, 30));
  ASSERT_EQ(::write(keys[1], "q", 1), 1);
  close(keys[1]);
  const RunResult r = finish(gang);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count_of(r.err, "cannot be reached"), 1u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("runs.jsonl.spool"));
  std::set<std::string> lines;
  for (const Message& m : got) lines.insert(m.payload.dump());
  std::set<std::string> records;
  for (const std::string& line : written()) records.insert(nlohmann::json::parse(line).dump());
  EXPECT_EQ(lines, records);
  EXPECT_FALSE(exists("runs.jsonl.spool"));
}

TEST_F(GangPublish, TheNextGangSendsWhatTheLastOneSpooledFirst) {
  MqttBroker broker(path("broker"));
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(broker.subscribe("quality", records_topic));
  broker.stop();
  const RunResult away = run(gang_args(broker, {}), "\n");
  EXPECT_EQ(away.exit_code, 0) << away.out << away.err;
  EXPECT_THAT(away.err, HasSubstr("4 records wait in runs.jsonl.spool for the broker"));
  const std::vector<std::string> left = spooled();
  ASSERT_EQ(left.size(), static_cast<std::size_t>(boards));
  ASSERT_TRUE(broker.start());
  const RunResult back = run(gang_args(broker, {}), "\n");
  EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
  EXPECT_EQ(back.err, "");
  const auto got = messages(broker.collect("quality", records_topic, 2 * boards, 10));
  ASSERT_EQ(got.size(), 2u * boards);
  for (std::size_t i = 0; i < left.size(); ++i)
    EXPECT_EQ(got[i].payload, nlohmann::json::parse(left[i])) << i;
  EXPECT_FALSE(exists("runs.jsonl.spool"));
}

TEST_F(GangPublish, ARefusedLoginIsSaidOnceAndTheRecordsWait) {
  MqttBroker broker(path("broker"), MqttBroker::Login{"line", "right"});
  ASSERT_TRUE(broker.start());
  std::ofstream(path("password")) << "wrong\n";
  const RunResult r =
      run(gang_args(broker, {"--publish-user=line", "--publish-password-file=password"}), "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count_of(r.err, "varnix-gang: "), 2u) << r.err;
  EXPECT_EQ(count_of(r.err, "refused the login"), 1u) << r.err;
  EXPECT_EQ(spooled().size(), static_cast<std::size_t>(boards));
}

TEST_F(GangPublish, ThePasswordFromTheEnvironmentLogsIn) {
  MqttBroker broker(path("broker"), MqttBroker::Login{"line", "right"});
  ASSERT_TRUE(broker.start());
  setenv("VARNIX_PUBLISH_PASSWORD", "right", 1);
  const RunResult r = run(gang_args(broker, {"--publish-user=line"}), "\n");
  unsetenv("VARNIX_PUBLISH_PASSWORD");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("runs.jsonl.spool"));
}

}  // namespace
}  // namespace varnix::e2e
