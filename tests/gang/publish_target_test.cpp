// --publish's URL, the topics made from a station's and a socket's names,
// and the spool of the records that the broker has not taken.

#include <gtest/gtest.h>

#include <fstream>

#include "programs/varnix-gang/gang_options.h"
#include "programs/varnix-gang/publish_target.h"
#include "programs/varnix-gang/record_publisher.h"
#include "programs/varnix-gang/record_spool.h"
#include "tests/support/temp_directory.h"

namespace gang {
namespace {

TEST(PublishUrl, TakesTheHostThePortAndThePrefix) {
  struct Case {
    const char* url;
    const char* host;
    std::optional<int> port;
    const char* prefix;
  };
  for (const Case& c : {Case{"mqtt://broker.plant/line4", "broker.plant", std::nullopt, "line4"},
                        Case{"mqtt://10.0.0.5:1884/plant/line4/", "10.0.0.5", 1884, "plant/line4"},
                        Case{"mqtt://[::1]:1885/p", "::1", 1885, "p"}}) {
    PublishTarget target;
    std::string error;
    ASSERT_TRUE(parse_publish_url(c.url, target, error)) << c.url << ": " << error;
    EXPECT_EQ(target.host, c.host) << c.url;
    EXPECT_EQ(target.port, c.port) << c.url;
    EXPECT_EQ(target.prefix, c.prefix) << c.url;
  }
}

TEST(PublishUrl, RefusesWhatIsNoBrokerOrWouldPutTheLoginInTheOpen) {
  for (const char* url :
       {"http://broker/line", "mqtt://broker", "mqtt://broker/", "mqtt:///line",
        "mqtt://broker:0/line", "mqtt://broker:99999/line", "mqtt://broker:x/line",
        "mqtt://broker/line/#", "mqtt://broker/+/line", "mqtt://user:secret@broker/line"}) {
    PublishTarget target;
    std::string error;
    EXPECT_FALSE(parse_publish_url(url, target, error)) << url;
    EXPECT_NE(error.find(url), std::string::npos) << error;
  }
}

TEST(PublishUrl, TheDefaultPortIsTlsOnesWithACaFile) {
  PublishTarget target;
  EXPECT_EQ(target.port_or_default(), 1883);
  target.cafile = "ca.pem";
  EXPECT_EQ(target.port_or_default(), 8883);
}

TEST(PublishTopics, NamesThatWouldBreakATopicAreKeptToOneLevel) {
  PublishTarget target;
  target.prefix = "plant/line4";
  EXPECT_EQ(record_topic(target, "st-1", "A3"), "plant/line4/st-1/A3/record");
  EXPECT_EQ(progress_topic(target, "st/1", "#"), "plant/line4/st_1/_/progress");
  EXPECT_EQ(state_topic(target, "+"), "plant/line4/_/state");
  EXPECT_EQ(topic_level(""), "_");
}

TEST(PublishTopics, ARecordIsPublishedUnderItsOwnStationAndSocket) {
  EXPECT_EQ(record_place_name(R"({"station":"st-2","host":"pc","gang":{"index":3}})").station,
            "st-2");
  const RecordPlaceName name = record_place_name(R"({"host":"pc","gang":{"index":3}})");
  EXPECT_EQ(name.station, "pc");
  EXPECT_EQ(name.label, "3");
  EXPECT_EQ(record_place_name(R"({"station":null,"gang":{"label":"A3","index":3}})").label, "A3");
  EXPECT_EQ(record_place_name("not json").station, "unknown");
}

bool parse(std::vector<std::string> args, GangOptions& options, std::string& error) {
  args.insert(args.begin(), "varnix-gang");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_gang_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(PublishOptions, ThePasswordIsNeverTakenFromTheCommandLine) {
  GangOptions options;
  std::string error;
  EXPECT_FALSE(parse({"--report=+r.jsonl", "--publish=mqtt://b/p", "--publish-user=line",
                      "--publish-password=secret", "FIRM.HEX"},
                     options, error));
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_NE(error.find("--publish-password-file=FILE"), std::string::npos) << error;
  EXPECT_NE(error.find("VARNIX_PUBLISH_PASSWORD"), std::string::npos) << error;
}

TEST(PublishOptions, NeedTheBrokerAndTheRecordsFileBesideWhichTheSpoolIs) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  for (const Case& c :
       {Case{{"--publish-progress", "--report=+r.jsonl"}, "need --publish="},
        Case{{"--publish=mqtt://b/p", "--report=+r.jsonl", "--publish-password-file=pw"},
             "needs --publish-user"},
        Case{{"--publish=mqtt://b", "--report=+r.jsonl"}, "mqtt://HOST"}}) {
    GangOptions options;
    std::string error;
    EXPECT_FALSE(parse(c.args, options, error)) << c.args.front();
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  GangOptions options;
  std::string error;
  ASSERT_TRUE(parse({"--publish=mqtt://b:1884/p", "--publish-progress", "--publish-user=line",
                     "--publish-cafile=ca.pem", "--report=+r.jsonl", "FIRM.HEX"},
                    options, error))
      << error;
  ASSERT_TRUE(options.publish);
  EXPECT_TRUE(options.publish->progress);
  EXPECT_EQ(options.publish->user, "line");
  EXPECT_EQ(options.publish->cafile, "ca.pem");
  EXPECT_EQ(options.varnix_args, std::vector<std::string>{"FIRM.HEX"});
  EXPECT_EQ(publish_refusal(options), "");
  options.report_file.reset();
  EXPECT_NE(publish_refusal(options).find("needs --report=+FILE"), std::string::npos);
}

TEST(PublishPassword, ComesFromItsFileFirstLine) {
  const auto dir = varnix::testing::make_temp_directory("varnix-password");
  std::ofstream(dir / "pw", std::ios::binary) << "s3cret\r\nsecond line\n";
  PublishTarget target;
  target.user = "line";
  target.password_file = (dir / "pw").string();
  std::string error;
  ASSERT_TRUE(read_publish_password(target, error)) << error;
  EXPECT_EQ(target.password, "s3cret");
  target.password_file = (dir / "missing").string();
  EXPECT_FALSE(read_publish_password(target, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

TEST(RecordSpool, KeepsLinesInOrderAndGoesWhenEmpty) {
  const auto dir = varnix::testing::make_temp_directory("varnix-spool");
  const RecordSpool spool(spool_path(dir / "runs.jsonl"));
  EXPECT_EQ(spool.file(), dir / "runs.jsonl.spool");
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(spool.load(lines, error)) << error;
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(spool.store({"{\"id\":1}", "{\"id\":2}"}, error)) << error;
  ASSERT_TRUE(spool.load(lines, error)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}"}));
  ASSERT_TRUE(spool.store({}, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(spool.file()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gang
