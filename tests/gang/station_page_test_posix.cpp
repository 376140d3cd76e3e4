// The station page's server: what it answers, what it refuses, and that no
// client can hold up the gang that feeds it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "programs/varnix-gang/station_page.h"

namespace gang {
namespace {

struct AddressCase {
  const char* text;
  bool valid;
  const char* host;
  int port;
};

TEST(ServeAddress, ReadsAPortAloneOrWithItsHost) {
  const AddressCase cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:8081", true, "::1", 8081},
      {"localhost:0", true, "localhost", 0},
      {"", false, "", 0},
      {"abc", false, "", 0},
      {":8080", false, "", 0},
      {"host:", false, "", 0},
      {"1:2:3", false, "", 0},
      {"70000", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
  };
  for (const AddressCase& c : cases) {
    const auto address = parse_serve_address(c.text);
    EXPECT_EQ(address.has_value(), c.valid) << c.text;
    // A refused text leaves no address to look into, so the empty host and port 0 in those rows
    // are fillers that nothing compares.
    if (!address || !c.valid) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
  // The optional is dereferenced without a check, so a text used here has to be one that parses.
  EXPECT_TRUE(serves_this_host_only(*parse_serve_address("8080")));
  EXPECT_TRUE(serves_this_host_only(*parse_serve_address("[::1]:1")));
  EXPECT_FALSE(serves_this_host_only(*parse_serve_address("0.0.0.0:1")));
  EXPECT_FALSE(serves_this_host_only(*parse_serve_address("192.168.1.5:1")));
}

// One socket at work and one that failed. The second label is HTML markup, which lets a test see
// whether such text comes through the JSON unchanged; the Cyrillic strings do the same for UTF-8.
StationView two_sockets() {
  StationView view;
  view.job.product = "Изделие 7";
  view.job.image = "FIRM.HEX";
  view.sockets.resize(2);
  view.sockets[0].label = "A1";
  view.sockets[0].state = "running";
  view.sockets[0].phase = "write";
  view.sockets[1].label = "<img src=x onerror=alert(1)>";
  view.sockets[1].state = "failed";
  view.sockets[1].cause = "Неудачная запись!";
  return view;
}

class StationPageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Port 0 lets the system pick a free port, so tests can run side by side; the client then has
    // to ask page->port() for the real number. A failed ASSERT here also keeps the test body from
    // running with a null page.
    page = open_station_page({"127.0.0.1", 0}, error);
    ASSERT_TRUE(page) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", page->port());
  }

  // A connection that asked for the stream and then reads nothing.
  int stream_socket() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(page->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The empty line ends the request; without it the server would go on waiting for headers. The
    // caller owns the returned descriptor and closes it.
    const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    return fd;
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  std::unique_ptr<StationPage> page;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(StationPageServer, ServesItsOwnFilesWithAPolicyThatAllowsOnlyThem) {
  for (const char* path : {"/", "/page.js", "/page.css"}) {
    const auto response = client->Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200) << path;
    const std::string policy = response->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  const std::string html = client->Get("/")->body;
  // Every script is a file of the page's own: none is inline, none is fetched elsewhere.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  // The search covers the whole text, so even a plain link or an http-equiv attribute in the page
  // would fail it.
  EXPECT_EQ(html.find("http"), std::string::npos);
  EXPECT_EQ(client->Get("/elsewhere")->status, 404);
}

TEST_F(StationPageServer, AnswersNothingButGet) {
  EXPECT_EQ(client->Post("/", "x", "text/plain")->status, 405);
  EXPECT_EQ(client->Put("/state", "{}", "application/json")->status, 405);
  EXPECT_EQ(client->Delete("/events")->status, 405);
  // The target is 10007 characters long. The exact status is left open, but there must be an
  // answer and it must be an error.
  const auto too_long = client->Get(("/state?" + std::string(10000, 'a')).c_str());
  ASSERT_TRUE(too_long);
  EXPECT_GE(too_long->status, 400);
}

TEST_F(StationPageServer, GivesTheStateAsJsonAndAsEvents) {
  page->show(two_sockets());
  const auto state = nlohmann::json::parse(client->Get("/state")->body);
  ASSERT_EQ(state["sockets"].size(), 2u);
  EXPECT_EQ(state["sockets"][1]["label"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(state["station"]["product"], "Изделие 7");

  std::string events;
  httplib::Client streamer("127.0.0.1", page->port());
  // The receiver returns true to read on and false to end the stream. It waits for the blank line
  // that closes the first event, shows a view in phase "verify", and stops once that word has
  // arrived. Ending this way cancels the request, so the result of Get() is not looked at.
  streamer.Get("/events", [&](const char* data, std::size_t size) {
    events.append(data, size);
    if (events.find("\n\n") == std::string::npos) return true;
    StationView next = two_sockets();
    next.sockets[0].phase = "verify";
    if (events.find("verify") == std::string::npos) {
      page->show(next);
      return true;
    }
    return false;
  });
  // rfind() from position 0 can match only at the start, so the stream must open with a data line.
  EXPECT_EQ(events.rfind("data: ", 0), 0u);
  EXPECT_NE(events.find("\"phase\":\"write\""), std::string::npos);
  EXPECT_NE(events.find("\"phase\":\"verify\""), std::string::npos);
}

TEST_F(StationPageServer, TurnsAwayStreamsPastItsLimitAndNeverHoldsUpTheGang) {
  std::vector<int> stuck;
  // These connections take every stream slot and stay open until the end of the test; closing one
  // earlier could free a slot for the late client.
  for (int i = 0; i < station_page_streams; ++i) stuck.push_back(stream_socket());
  // Clients that read nothing fill their sockets; each show() still returns at once.
  StationView view = two_sockets();
  // With 4000 bytes of cause in each view, 2000 views come to about 8 MB per client, and the
  // changing done count makes each view differ from the last. A show() that waited for a reader
  // would hang in this loop.
  view.sockets[0].cause = std::string(4000, 'x');
  for (int i = 0; i < 2000; ++i) {
    view.sockets[0].done = i;
    page->show(view);
  }
  std::string said;
  httplib::Client late("127.0.0.1", page->port());
  // If the server left the late client without an answer, the read would end after five seconds
  // and the ASSERT would fail instead of the test hanging.
  late.set_read_timeout(5, 0);
  const auto refused = late.Get("/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(client->Get("/state")->status, 200);
  for (int fd : stuck) ::close(fd);
}

TEST(StationPage, APortInUseIsRefusedWithTheReason) {
  std::string error;
  const auto first = open_station_page({"127.0.0.1", 0}, error);
  ASSERT_TRUE(first) << error;
  // The first page is still alive and holds the port the system gave it, so asking for that same
  // number must fail.
  const auto second = open_station_page({"127.0.0.1", first->port()}, error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first->port())), std::string::npos) << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

}  // namespace
}  // namespace gang
