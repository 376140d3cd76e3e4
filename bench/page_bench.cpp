/*
 * Measures how much ten clients following /events add to a write's wall time. page_rows starts one
 * board, then in each round runs the same gang command bare and with --serve, while threads in
 * follow_events read the event stream. The round and its threads share the done flag and the event
 * counter, so the threads are joined before either goes out of scope. The medians fill two rows,
 * and the verdict comes from the ratios of the rounds.
 */
#include "bench/page_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "bench/child.h"
#include "bench/trace_gaps.h"

namespace varnix::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The note's text and page_scenario spell this number out, so a change here has to be made there
// too.
constexpr int clients = 10;
constexpr int rounds = 5;  // each a write watched beside one not
constexpr double page_ratio_target = 1.02;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback port that nothing listens on now.
int free_port() {
  // Binding to port 0 makes the kernel choose a free port, and getsockname reads the choice back;
  // the result is 0 when either call fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A browser's stream: connects as soon as the page listens, then reads
// every event until the gang ends it. Counts the events it got.
void follow_events(int port, const std::atomic<bool>& done, std::atomic<long>& events) {
  int fd = -1;
  // done ends the wait when the gang has exited before this client got through; fd is then -1 and
  // the thread returns.
  while (!done) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(2ms);
  }
  if (fd < 0) return;
  const std::string request = "GET /events HTTP/1.1\r\nHost: station\r\n\r\n";
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[8192];
    // This loop does not look at done: it runs until the gang's side closes the stream (0) or the
    // read fails (negative).
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t i = 0; i + 5 < got; ++i) {
        if (std::string_view(buffer + i, 5) == "data:") ++events;
      }
    }
  }
  ::close(fd);
}

}  // namespace

std::vector<Row> page_rows(const Plan& plan, const fs::path& sector_hex) {
  Row plain;
  plain.scenario = "gang: 16 KiB write, no page";
  plain.clock = "real";
  Row watched = plain;
  watched.scenario = page_scenario;
  watched.target = page_ratio_target;
  std::cerr << "varnix-bench: " << watched.scenario << " ...\n";
  const auto failed = [&](const std::string& why) {
    watched.note = why;
    watched.verdict = "NOT met";
    return std::vector<Row>{plain, watched};
  };
  if (plan.programs.gang.empty()) return failed("varnix-gang was not built");
  std::string error;
  auto board = PtyBoard::start(plan.programs.board, {"--start=loader"}, error);
  if (!board) return failed(error);
  const std::vector<std::string> gang{plan.programs.gang.string(), "--port=" + board->device(),
                                      sector_hex.filename().string(), "-w", "-q"};
  std::vector<double> plain_walls, watched_walls, ratios;
  long events = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto alone = run_child(gang, plan.work, error);
    if (!alone || alone->exit_code != 0) return failed("the gang without a page failed: " + error);
    const int port = free_port();
    std::vector<std::string> serving = gang;
    serving.insert(serving.begin() + 1, "--serve=127.0.0.1:" + std::to_string(port));
    std::atomic<bool> done{false};
    std::atomic<long> got{0};
    std::vector<std::thread> followers;
    for (int i = 0; i < clients; ++i)
      followers.emplace_back(follow_events, port, std::cref(done), std::ref(got));
    const auto served = run_child(serving, plan.work, error);
    done = true;
    // Joined before the result is looked at, since returning with a joinable thread would end the
    // bench through std::terminate.
    for (std::thread& follower : followers) follower.join();
    if (!served || served->exit_code != 0) return failed("the gang with its page failed: " + error);
    plain_walls.push_back(alone->wall_s);
    watched_walls.push_back(served->wall_s);
    // Held against the write of the same round, so a slow spell of the machine weighs on both;
    // 2.04 s beside 2.00 s gives 1.02, which still meets the limit.
    ratios.push_back(served->wall_s / alone->wall_s);
    events += got;
  }
  plain.duration_s = plain.wall_s = median(plain_walls);
  plain.note = "walls " + values_text(plain_walls);
  // The plain median serves as the minimum, so Row::ratio divides the two medians; the verdict
  // takes the median of the rounds' ratios, which can differ.
  watched.minimum_s = plain.duration_s;
  watched.duration_s = watched.wall_s = median(watched_walls);
  watched.note = std::to_string(events / rounds) + " events a round to the 10 clients; walls " +
                 values_text(watched_walls) + "; each over the write beside it " +
                 values_text(ratios);
  watched.verdict = median(ratios) <= page_ratio_target ? "met" : "NOT met";
  return {plain, watched};
}

}  // namespace varnix::bench
