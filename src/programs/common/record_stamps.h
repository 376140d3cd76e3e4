#pragma once
// What makes a record findable and unique among a plant's records: the ids
// of a session and of a record (random UUIDs), and the times of its start
// and end in ISO 8601 with milliseconds and the UTC offset.

#include <chrono>
#include <string>

namespace varnix {

// A random (version 4) UUID in its usual form, lower-case:
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string random_uuid();

// "2027-01-03T19:20:52.123+00:00": the time in UTC, to the millisecond.
std::string iso8601_time(std::chrono::system_clock::time_point time);

}  // namespace varnix
