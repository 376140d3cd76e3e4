/*
 * Measures what publishing costs while the broker is away, and checks that the records still
 * arrive afterwards. publish_rows registers a subscriber, stops the broker, and times rounds of
 * the gang without and with --publish; the second kind leaves its records in a spool file. It then
 * restarts the broker, runs the publishing gang once more, and compares the ids in the records
 * file with those the subscriber collected. The order matters: the subscription has to exist
 * before anything is published, and the spool has to be counted before the last run empties it.
 */
#include "bench/publish_bench.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "bench/child.h"
#include "bench/trace_gaps.h"
#include "tests/support/mqtt_broker.h"

namespace varnix::bench {
namespace {

namespace fs = std::filesystem;

constexpr int boards = 4;
constexpr int rounds = 5;  // each with the broker down, beside one without publishing
constexpr double publish_ratio_target = 1.05;
constexpr int arrival_limit_s = 30;
// In an MQTT filter each + matches exactly one level, so this takes in four-level topics that
// begin with bench and end with record.
constexpr const char* records_topic = "bench/+/+/record";

// A file that cannot be opened gives no lines, so a spool that does not exist counts as empty.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The "id" of a record line, as the broker's message or the records file has it.
std::string id_of(const std::string& line) {
  // The match is on the exact text, with no space after the colon. In {"id":"a7"} the key is found
  // at 1 and is 6 long, the closing quote is at 9, and 9 - 6 - 1 = 2 characters are the id. A line
  // without the key gives an empty id.
  const std::string key = "\"id\":\"";
  const auto at = line.find(key);
  if (at == std::string::npos) return {};
  const auto end = line.find('"', at + key.size());
  return line.substr(at + key.size(), end - at - key.size());
}

}  // namespace

std::vector<Row> publish_rows(const Plan& plan, const fs::path& sector_hex) {
  Row plain;
  plain.scenario = "gang: 4 boards, 16 KiB, no publishing";
  plain.clock = "real";
  Row published = plain;
  published.scenario = publish_scenario;
  published.target = publish_ratio_target;
  std::cerr << "varnix-bench: " << published.scenario << " ...\n";
  // Hands back both rows as filled so far, so a failure shows in the report with its reason.
  const auto failed = [&](const std::string& why) {
    published.note = why;
    published.verdict = "NOT met";
    return std::vector<Row>{plain, published};
  };
  if (plan.programs.gang.empty()) return failed("varnix-gang was not built");
  std::string error;
  // Held here so that the same boards last through both kinds of run and the final one.
  std::vector<PtyBoard> pty_boards;
  for (int i = 0; i < boards; ++i) {
    auto board = PtyBoard::start(plan.programs.board, {"--start=loader"}, error);
    if (!board) return failed(error);
    pty_boards.push_back(std::move(*board));
  }
  const fs::path broker_dir = plan.work / "broker";
  fs::create_directories(broker_dir);
  testing::MqttBroker broker(broker_dir);
  // The plant's subscriber keeps its session on the broker: what comes
  // while it is away waits for it.
  if (!broker.start() || !broker.subscribe("plant", records_topic))
    return failed("mosquitto did not start");
  broker.stop();
  std::vector<std::string> gang{plan.programs.gang.string()};
  for (const PtyBoard& board : pty_boards) gang.push_back("--port=" + board.device());
  for (const std::string& arg : {sector_hex.filename().string(), std::string("-w"),
                                 std::string("-q"), std::string("--station=bench")})
    gang.push_back(arg);
  std::vector<std::string> without = gang;
  without.push_back("--report=+plain.jsonl");
  std::vector<std::string> with = gang;
  with.push_back("--report=+published.jsonl");
  with.push_back("--publish=" + broker.url("bench"));
  // The counts below take in whole files, so lines left from an earlier bench would be counted as
  // this one's.
  for (const char* file : {"plain.jsonl", "published.jsonl", "published.jsonl.spool"})
    fs::remove(plan.work / file);

  std::vector<double> plain_walls, published_walls, ratios;
  for (int round = 0; round < rounds; ++round) {
    const auto alone = run_child(without, plan.work, error);
    if (!alone || alone->exit_code != 0) return failed("the gang without publishing failed");
    const auto spooling = run_child(with, plan.work, error);
    if (!spooling || spooling->exit_code != 0) return failed("the gang with --publish failed");
    plain_walls.push_back(alone->wall_s);
    published_walls.push_back(spooling->wall_s);
    ratios.push_back(spooling->wall_s / alone->wall_s);
  }
  // Counted before the broker returns. With one record a board, four boards over five rounds make
  // 20.
  const std::size_t spooled = lines_of(plan.work / "published.jsonl.spool").size();
  // The broker is back: the next gang sends the spool first, then its own.
  if (!broker.start()) return failed("mosquitto did not start again");
  // This run adds its own records to the same file, so the ids expected below cover the rounds and
  // this run: 20 + 4 = 24 at one record a board.
  const auto after = run_child(with, plan.work, error);
  if (!after || after->exit_code != 0) return failed("the gang after the restart failed");
  const std::vector<std::string> records = lines_of(plan.work / "published.jsonl");
  const std::vector<std::string> arrived =
      broker.collect("plant", records_topic, static_cast<int>(records.size()), arrival_limit_s);
  // Sets drop repeated ids, so a record that came twice cannot make up for one that never came.
  std::set<std::string> expected, got;
  for (const std::string& line : records) expected.insert(id_of(line));
  for (const std::string& line : arrived) got.insert(id_of(line));
  std::size_t lost = 0;
  for (const std::string& id : expected) {
    if (!got.contains(id)) ++lost;
  }
  // Messages beyond the distinct ids are repeats: 25 arrived with 24 ids gives 1. The note reports
  // them, but they do not affect the verdict.
  const std::size_t twice = arrived.size() - got.size();
  const std::size_t left = lines_of(plan.work / "published.jsonl.spool").size();
  broker.stop();

  plain.duration_s = plain.wall_s = median(plain_walls);
  plain.note = "walls " + values_text(plain_walls);
  published.minimum_s = plain.duration_s;
  published.duration_s = published.wall_s = median(published_walls);
  char counts[200];
  std::snprintf(counts, sizeof counts,
                "%zu records spooled while the broker was down; after its restart %zu of %zu "
                "arrived, %zu lost, %zu twice, %zu left in the spool; walls ",
                spooled, got.size(), expected.size(), lost, twice, left);
  published.note = counts + values_text(published_walls) + "; each over the round beside it " +
                   values_text(ratios);
  // Speed alone does not meet the target: the spool must have held exactly one line per board and
  // round, no id may be missing, and the spool must end empty.
  const bool whole =
      spooled == static_cast<std::size_t>(boards) * static_cast<std::size_t>(rounds) && lost == 0 &&
      left == 0;
  published.verdict = median(ratios) <= publish_ratio_target && whole ? "met" : "NOT met";
  return {plain, published};
}

}  // namespace varnix::bench
