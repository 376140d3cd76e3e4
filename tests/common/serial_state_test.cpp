/*
 * Runs SerialStore on real files in a temporary directory. A take claims one number per socket as
 * a set, moves the "next" number in the JSON state file and writes a JSON line per number to the
 * log. The grants it returns are later passed to settle, which logs how each ended and, under the
 * reuse rule, gives some back. The tests compare the state file, the log and the numbers of later
 * takes, including takes from several threads that share one state.
 */
#include "programs/common/serial_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/temp_directory.h"

namespace varnix {
namespace {

using Json = nlohmann::json;

// Binary mode keeps line ends as they are, since one test compares the state file byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Json::parse throws on a line that is not whole JSON, so a torn or interleaved record fails the
// test by itself. A log that does not exist gives no lines.
std::vector<Json> log_lines(const SerialStore& store) {
  std::vector<Json> lines;
  std::ifstream in(store.log_path());
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

class SerialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_directory("serial-state"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The clock passed in always says "T", which lets a test compare a whole log record. Every store
  // made here uses the same state path, so two of them within one test would share their numbers.
  SerialStore store(std::uint64_t start, std::uint64_t end,
                    SerialOnFail on_fail = SerialOnFail::Skip) const {
    SerialSpec spec;
    spec.address = 0xF000;
    spec.start = start;
    spec.end = end;
    spec.on_fail = on_fail;
    return SerialStore(spec, dir_ / "serial.state", [] { return std::string("T"); });
  }

  // Claims come from sockets A1, A2 and so on, with no unit, which the log shows as null. The
  // result is checked here against `expected`, and the numbers are returned in the order of the
  // grants.
  static std::vector<std::uint64_t> take(const SerialStore& store, std::size_t count,
                                         SerialTake expected = SerialTake::Given) {
    std::vector<SerialClaim> claims;
    for (std::size_t i = 0; i < count; ++i) claims.push_back({"A" + std::to_string(i + 1), {}});
    std::vector<SerialGrant> grants;
    std::string error;
    EXPECT_EQ(store.take(claims, grants, error), expected) << error;
    std::vector<std::uint64_t> numbers;
    for (const SerialGrant& grant : grants) numbers.push_back(grant.number);
    return numbers;
  }

  std::filesystem::path dir_;
};

TEST_F(SerialStoreTest, ANewStateStartsAtTheRangesStartAndHoldsTheNextNumber) {
  const SerialStore numbers = store(1000, 1999);
  EXPECT_EQ(take(numbers, 4), (std::vector<std::uint64_t>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(Json::parse(read_file(numbers.state_path()))["next"], 1004);
  EXPECT_EQ(take(numbers, 1), std::vector<std::uint64_t>{1004});
  const std::vector<Json> log = log_lines(numbers);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], Json::parse(R"({"time":"T","number":1000,"serial":"1000","socket":"A1",
                                    "unit":null,"result":"allocated"})"));
  EXPECT_EQ(log[3]["socket"], "A4");
  std::string error;
  // Five numbers are gone, so 1005 to 1999 remain, which is 995.
  EXPECT_EQ(numbers.left(error), 995u);
}

// A set is granted whole or not at all. With 1 to 4 taken, only 5 and 6 remain, so a set of four
// is refused even though two could be served.
TEST_F(SerialStoreTest, ASetThatWouldRunPastTheEndTakesNothing) {
  const SerialStore numbers = store(1, 6);
  take(numbers, 4);
  EXPECT_TRUE(take(numbers, 4, SerialTake::Exhausted).empty());
  // Nothing was taken by the refused set: the last two are still there.
  EXPECT_EQ(take(numbers, 2), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_TRUE(take(numbers, 1, SerialTake::Exhausted).empty());
  // Six lines for six granted numbers: the two refused takes leave no record.
  EXPECT_EQ(log_lines(numbers).size(), 6u);
}

TEST_F(SerialStoreTest, EachEndIsLoggedAndOnlyReuseGivesANumberBack) {
  for (const SerialOnFail rule : {SerialOnFail::Skip, SerialOnFail::Reuse}) {
    // The second rule needs an empty directory, or it would go on from the first rule's state and
    // log.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const SerialStore numbers = store(10, 99, rule);
    std::vector<SerialGrant> grants;
    std::string error;
    ASSERT_EQ(numbers.take({{"A1", "U1"}, {"A2", "U2"}, {"A3", {}}}, grants, error),
              SerialTake::Given);
    ASSERT_TRUE(numbers.settle({{grants[0], SerialEnd::Programmed},
                                {grants[1], SerialEnd::FailedAfterWrite},
                                {grants[2], SerialEnd::FailedBeforeErase}},
                               error))
        << error;
    const std::vector<Json> log = log_lines(numbers);
    // Three "allocated" lines come first, then one line per settled grant in the order given to
    // settle.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3]["result"], "programmed");
    EXPECT_EQ(log[3]["unit"], "U1");
    EXPECT_EQ(log[4]["result"], "scrapped");
    EXPECT_EQ(log[5]["result"], rule == SerialOnFail::Reuse ? "returned" : "unused");
    // A scrapped number never comes again; a returned one goes first.
    const std::vector<std::uint64_t> next = take(numbers, 2);
    // The grants were 10, 11 and 12. Only 12 failed before the erase, so reuse hands it out again
    // ahead of 13, while skip goes on at 13. The scrapped 11 is missing under both rules.
    EXPECT_EQ(next, rule == SerialOnFail::Reuse ? (std::vector<std::uint64_t>{12, 13})
                                                : (std::vector<std::uint64_t>{13, 14}));
  }
}

TEST_F(SerialStoreTest, AStateThatIsNoStateIsRefusedAndLeftAsItIs) {
  const SerialStore numbers = store(1, 100);
  // A bare 1004 is valid JSON, so parsing alone would let it through; it is refused because it has
  // no "next". The file must stay untouched, as starting afresh could hand out numbers already
  // used.
  std::ofstream(numbers.state_path(), std::ios::binary) << "1004\n";
  std::vector<SerialGrant> grants;
  std::string error;
  EXPECT_EQ(numbers.take({{"A1", {}}}, grants, error), SerialTake::Failed);
  EXPECT_NE(error.find("holds no \"next\" number"), std::string::npos) << error;
  EXPECT_EQ(read_file(numbers.state_path()), "1004\n");
  EXPECT_FALSE(std::filesystem::exists(numbers.log_path()));
}

TEST_F(SerialStoreTest, ADirectoryThatCannotBeWrittenFailsTheTakeWithTheReason) {
  SerialSpec spec;
  spec.end = 10;
  // The parent folder does not exist and the store does not create it, so the take already fails
  // at its lock, before any number is granted.
  const SerialStore numbers(spec, dir_ / "missing" / "serial.state");
  std::vector<SerialGrant> grants;
  std::string error;
  EXPECT_EQ(numbers.take({{"A1", {}}}, grants, error), SerialTake::Failed);
  EXPECT_NE(error.find("cannot lock the serial number state"), std::string::npos) << error;
  EXPECT_TRUE(grants.empty());
}

// Every taker opens the lock file anew, as another process does: the lock
// is the file's, so threads contend as gangs would.
TEST_F(SerialStoreTest, TakersAtOnceNeverGetTheSameNumber) {
  // The range is far larger than the 400 numbers taken, so no take can end as Exhausted and blur
  // the result.
  const SerialStore numbers = store(0, 100000);
  constexpr int takers = 8;
  constexpr int takes = 25;
  std::vector<std::vector<std::uint64_t>> got(takers);
  std::vector<std::thread> threads;
  for (int t = 0; t < takers; ++t) {
    // `t` is captured by value because the loop changes it while threads start. Each thread writes
    // only its own list in `got`, which has its full size beforehand, so the lists need no lock of
    // their own.
    threads.emplace_back([&, t] {
      for (int i = 0; i < takes; ++i) {
        const auto numbers_taken = take(numbers, 2);
        got[static_cast<std::size_t>(t)].insert(got[static_cast<std::size_t>(t)].end(),
                                                numbers_taken.begin(), numbers_taken.end());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The set drops duplicates, so 8 * 25 * 2 = 400 entries mean that no number was given twice. A
  // highest number of 399, counted from 0, then means that none was skipped either.
  std::set<std::uint64_t> all;
  for (const auto& list : got) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), std::size_t{takers * takes * 2});
  EXPECT_EQ(*all.rbegin(), std::uint64_t{takers * takes * 2 - 1});
  EXPECT_EQ(log_lines(numbers).size(), std::size_t{takers * takes * 2});
}

// The form is YYYY-MM-DDTHH:MM:SS.mmm+00:00: ten characters of date, the T, eight of time, the
// point, three digits and six of offset, 29 in all. The size is asserted first so that the
// indexing below stays within the string.
TEST(SerialLogTime, IsTheRecordsTimeInUtcWithMilliseconds) {
  const std::string time = serial_log_time();
  ASSERT_EQ(time.size(), 29u) << time;
  EXPECT_EQ(time[10], 'T');
  EXPECT_EQ(time[19], '.');
  EXPECT_TRUE(time.ends_with("+00:00")) << time;
}

}  // namespace
}  // namespace varnix
