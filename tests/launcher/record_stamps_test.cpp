// The ids and times that make each record findable among a plant's records.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "programs/common/record_stamps.h"

namespace varnix {
namespace {

TEST(RecordStamps, UuidsAreVersionFourAndNeverTheSame) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = random_uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RecordStamps, TimesHaveMillisecondsAndTheOffset) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  const auto day = sys_days{year{2027} / January / 3};
  for (const Case& c :
       {Case{day, "2027-01-03T00:00:00.000+00:00"},
        Case{day + hours{19} + minutes{20} + seconds{52} + milliseconds{7},
             "2027-01-03T19:20:52.007+00:00"},
        // Below a millisecond is cut, never rounded into the next second.
        Case{day + seconds{59} + microseconds{999'999}, "2027-01-03T00:00:59.999+00:00"}}) {
    EXPECT_EQ(iso8601_time(c.time), c.text);
  }
}

}  // namespace
}  // namespace varnix
