// Sockets of their own on the real clock: four simulated sockets that start
// on their lids (--sockets=own --start-line=cts), seated and taken out by a
// script of the test's own through each socket's FILE.lid, with nothing
// typed. The runs keep the virtual clock; the gang's starts, debounce and
// verdicts are on the real one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/realtime/pty_support.h"
#include "tests/support/record_schema.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr int sockets = 4;
constexpr int boards_per_socket = 3;
constexpr int failing_socket = 3;  // its second board fails, then three more pass
constexpr auto verdict_limit = 30s;

// One GET of the station page's /state on loopback: its body, "" on failure.
std::string page_state(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string ask = "GET /state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size())) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  const auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

class OwnSocketsOnLids : public PseudoTerminal {
 protected:
  void SetUp() override {
    PseudoTerminal::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }

  static std::string flash(int socket) { return "b" + std::to_string(socket) + ".bin"; }
  std::filesystem::path lid(int socket) const { return path(flash(socket) + ".lid"); }

  void seat(int socket) const { std::ofstream(lid(socket)).put('\n'); }
  void take_out(int socket) const { std::filesystem::remove(lid(socket)); }

  // The final records of the file so far.
  std::vector<nlohmann::json> finals() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(path("runs.jsonl"));
    for (std::string line; std::getline(in, line);) {
      const auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record["gang"]["final"] == true) records.push_back(record);
    }
    return records;
  }
  int finals_of(int socket) const {
    int count = 0;
    for (const auto& record : finals()) count += record["gang"]["index"] == socket ? 1 : 0;
    return count;
  }

  bool programmed(int socket) const {
    const Bytes bytes = read(flash(socket));
    Image image;
    image.fill(0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image == hex_image("FIRM.HEX");
  }

  // Socket `socket`'s tile on the page.
  nlohmann::json tile(int socket) const {
    const auto state = nlohmann::json::parse(page_state(page_port_), nullptr, false);
    if (!state.is_object()) return {};
    return state["sockets"][static_cast<std::size_t>(socket - 1)];
  }

  int page_address() {
    const std::regex said("the station page is at http://127\\.0\\.0\\.1:([0-9]+)/");
    for (auto waited = 0ms; waited < 20s; waited += 20ms) {
      std::smatch found;
      const Bytes bytes = read(".stderr");
      const std::string err(bytes.begin(), bytes.end());
      if (std::regex_search(err, found, said)) return page_port_ = std::stoi(found[1]);
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  // A varnix whose run on the failing socket's board fails while the
  // marker file is there.
  std::string varnix_failing_on_mark() const {
    return varnix_running_first(
        flash(failing_socket),
        "[ -e " + path("fail-now").string() + " ] && set -- \"$@\" --sim-fault=silent");
  }

  int page_port_ = 0;
};

TEST_F(OwnSocketsOnLids, TwelveBoardsSeatedAndTakenOutByAScriptAreEachProgrammedOnce) {
  std::vector<std::string> args{"--sockets=own",        "--start-line=cts",
                                "--sim-new-board",      "--serve=127.0.0.1:0",
                                "--report=+runs.jsonl", "--varnix=" + varnix_failing_on_mark()};
  for (int socket = 1; socket <= sockets; ++socket) args.push_back("--port=sim:" + flash(socket));
  args.insert(args.end(), {"FIRM.HEX", "-q", "--clock=virtual"});
  // Nothing typed: the input ends at once, and the sockets go on by their lids.
  int keys[2];
  ASSERT_TRUE(varnix::testing::make_pipe(keys));
  const pid_t gang = start(args, keys[0]);
  ::close(keys[0]);
  ::close(keys[1]);
  ASSERT_NE(page_address(), 0) << output_so_far();

  // Each socket seated in turn; then each board's verdict awaited, its
  // FLASH checked and the board taken out, and the next seated.
  std::map<int, int> seated_boards;  // by socket
  std::map<int, int> passed;
  for (int socket = 1; socket <= sockets; ++socket) {
    seat(socket);
    seated_boards[socket] = 1;
    std::this_thread::sleep_for(120ms);
  }
  const auto wanted = [](int socket) {
    return boards_per_socket + (socket == failing_socket ? 1 : 0);
  };
  const auto started = Clock::now();
  bool all_done = false;
  while (!all_done && Clock::now() - started < 4 * verdict_limit) {
    all_done = true;
    for (int socket = 1; socket <= sockets; ++socket) {
      if (finals_of(socket) < seated_boards[socket]) {
        all_done = false;
        continue;
      }
      if (seated_boards[socket] == wanted(socket)) {
        if (std::filesystem::exists(lid(socket))) {
          EXPECT_TRUE(programmed(socket)) << "socket " << socket;
          ++passed[socket];
          take_out(socket);
        }
        continue;
      }
      all_done = false;
      const bool failed_board = socket == failing_socket && seated_boards[socket] == 2;
      if (failed_board) {
        // The failed board's socket shows БРАК until the board is out,
        // while the others go on.
        const int others_before = static_cast<int>(finals().size());
        EXPECT_EQ(tile(socket)["verdict"], "БРАК");
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(tile(socket)["verdict"], "БРАК");
        EXPECT_EQ(tile(socket)["state"], "failed");
        EXPECT_GT(static_cast<int>(finals().size()), others_before);
        std::filesystem::remove(path("fail-now"));
      } else {
        EXPECT_TRUE(programmed(socket))
            << "socket " << socket << ", board " << seated_boards[socket];
        ++passed[socket];
      }
      if (socket == 1 && seated_boards[socket] == 1) {
        // A board left seated is not programmed twice.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(finals_of(socket), 1);
      }
      take_out(socket);
      std::this_thread::sleep_for(150ms);  // out for longer than the debounce
      if (socket == failing_socket && seated_boards[socket] == 1)
        std::ofstream(path("fail-now")).put('\n');
      seat(socket);
      ++seated_boards[socket];
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(all_done) << output_so_far();
  // Every socket empty again: the page shows them waiting.
  std::this_thread::sleep_for(300ms);
  for (int socket = 1; socket <= sockets; ++socket)
    EXPECT_EQ(tile(socket)["state"], "waiting") << socket;
  ::kill(gang, SIGTERM);
  const RunResult r = finish(gang);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // one board failed, and the stop
  EXPECT_THAT(r.err, HasSubstr("varnix-gang: ended by SIGTERM\n"));
  int programmed_boards = 0;
  for (int socket = 1; socket <= sockets; ++socket) programmed_boards += passed[socket];
  EXPECT_EQ(programmed_boards, sockets * boards_per_socket);
  EXPECT_THAT(r.out, HasSubstr("Всего запрограммировано плат: 12 из 13\n"));

  // One final record per board, valid, each naming the board before it.
  std::vector<std::string> lines;
  std::ifstream in(path("runs.jsonl"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(varnix::testing::schema_problems(lines), "");
  const auto records = finals();
  ASSERT_EQ(records.size(), 13u);
  std::map<int, std::string> last_id;
  for (const auto& record : records) {
    const int socket = record["gang"]["index"];
    const auto& previous = record["gang"]["previous"];
    if (last_id[socket].empty()) {
      EXPECT_TRUE(previous.is_null());
    } else {
      EXPECT_EQ(previous["id"], last_id[socket]);
      EXPECT_GT(previous["cycle"].get<double>(), 0.1);
    }
    last_id[socket] = record["id"];
  }
}

TEST_F(OwnSocketsOnLids, ABoardSeatedWhileThePulledOnesRunGoesOnIsProgrammedAsANewBoard) {
  // The first board's run stops until the watch over silent runs ends it.
  const std::string once = path("stop-once").string();
  std::ofstream(once).put('\n');
  const std::string varnix =
      varnix_running_first(flash(1), "[ -e " + once + " ] && rm " + once + " && kill -STOP $$");
  int keys[2];
  ASSERT_TRUE(varnix::testing::make_pipe(keys));  // held open, nothing typed
  const pid_t gang = start({"--sockets=own", "--start-line=cts", "--sim-new-board", "--stall=1",
                            "--retry=1", "--report=+runs.jsonl", "--varnix=" + varnix,
                            "--port=sim:" + flash(1), "FIRM.HEX", "-q", "--clock=virtual"},
                           keys[0]);
  ::close(keys[0]);
  seat(1);
  for (auto waited = 0ms; waited < 20s && std::filesystem::exists(once); waited += 10ms)
    std::this_thread::sleep_for(10ms);
  take_out(1);
  std::this_thread::sleep_for(300ms);
  seat(1);  // well before the first board's run is ended
  for (auto waited = 0ms; waited < 20s && finals_of(1) < 2; waited += 20ms)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  ::kill(gang, SIGTERM);
  const RunResult r = finish(gang);
  ::close(keys[1]);
  // The pulled board failed, not tried again on the new one, which has a
  // board and a record of its own.
  const auto records = finals();
  ASSERT_EQ(records.size(), 2u) << r.out << r.err;
  EXPECT_EQ(records[0]["gang"]["result"], "failed");
  EXPECT_EQ(records[1]["gang"]["result"], "passed");
  EXPECT_EQ(records[1]["gang"]["round"], 2);
  EXPECT_EQ(records[1]["gang"]["attempt"], 1);
  EXPECT_TRUE(programmed(1));
}

TEST_F(OwnSocketsOnLids, AStartLineOnAPseudoTerminalEndsWithExitTwoBeforeAnythingIsTouched) {
  BoardServer board(path("pty.bin"), "--start=rom", nullptr);
  ASSERT_FALSE(board.slave().empty());
  const RunResult r = run({"--sockets=own", "--start-line=cts", "--port=" + board.slave(),
                           "--report=+runs.jsonl", "FIRM.HEX", "-q"},
                          "");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  // The adapter's own answer, from the watch that the socket would start on.
  EXPECT_THAT(r.err, HasSubstr(board.slave() + " cannot report its modem status lines"));
  EXPECT_THAT(r.err, HasSubstr("--start-line=cts"));
  EXPECT_FALSE(std::filesystem::exists(path("runs.jsonl")));
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace varnix::e2e
