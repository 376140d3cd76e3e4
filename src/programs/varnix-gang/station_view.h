#pragma once
// What the station page shows: the job, one tile per socket and the
// session's counts, as one value that the gang fills and the page serves as
// JSON.

#include <cstdint>
#include <string>
#include <vector>

namespace gang {

struct SocketTile {
  std::string label;
  std::string port;
  // waiting, running, passed, failed, unfinished or off (taken out of the round)
  std::string state = "waiting";
  std::string phase;       // the run's phase word (write, verify, ...)
  std::string phase_text;  // as the operator reads it ("запись")
  std::string verdict;     // ГОДЕН, БРАК or ПРЕРВАНО once the board's run ended
  std::int64_t done = 0;
  std::int64_t total = 0;
  double seconds = 0;
  std::string cause;   // a failed board's reason
  std::string action;  // what the operator does about it
  int passed = 0;      // this socket's boards in the session
  int failed = 0;
};

struct StationJob {
  std::string station;
  std::string product;
  std::string work_order;
  std::string operator_name;
  std::string image;  // the first input file's name
  std::string image_sha256;
};

struct StationCounts {
  int boards = 0;  // boards finished in the session
  int passed = 0;  // of them, those that passed
  int failed = 0;
  int first_pass = 0;  // those that passed at their first attempt
};

struct StationView {
  StationJob job;
  std::vector<SocketTile> sockets;
  StationCounts counts;
  std::string status;  // the prompt or the round's verdict line
};

// The view as one line of JSON (/state, and each event of /events).
std::string station_state_json(const StationView& view);

}  // namespace gang
