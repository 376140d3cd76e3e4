// The station page as a browser shows it: varnix-gang with --serve and four
// boards on pseudo-terminals, one of them failing, watched by headless
// Chromium while the round runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "tests/realtime/pty_support.h"
#include "tests/support/headless_browser_posix.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr int board_count = 4;
// A port's name that would be markup, were it ever put in as such.
constexpr const char* markup_name = "<img src=x onerror=alert(1)>";

// Every tile as the page shows it.
constexpr const char* tiles_script = R"(JSON.stringify(
  [...document.querySelectorAll('#tiles > section')].map(t => ({
    label: t.querySelector('.label').textContent,
    port: t.querySelector('.port').title,
    phase: t.querySelector('.phase').textContent,
    verdict: t.querySelector('.verdict').textContent,
    cause: t.querySelector('.cause').textContent,
    action: t.querySelector('.action').textContent}))))";

class StationPageInBrowser : public PseudoTerminal {
 protected:
  void SetUp() override {
    PseudoTerminal::SetUp();
    const auto chromium = test::HeadlessBrowser::find();
    if (!chromium) GTEST_SKIP() << "no chromium on PATH (scripts/setup installs it)";
    chromium_ = *chromium;
    use_program(VARNIX_GANG_BINARY);
    for (int board = 1; board <= board_count; ++board) {
      faults_.push_back(board == 3 ? "--fault=stuck-bit=8000:04" : "");
      boards_.push_back(
          std::make_unique<BoardServer>(path("b" + std::to_string(board) + ".bin"), "--start=rom",
                                        faults_.back().empty() ? nullptr : faults_.back().c_str()));
      ASSERT_FALSE(boards_.back()->slave().empty());
    }
    // Board 4's port is known by a name that is markup.
    std::filesystem::create_symlink(boards_[3]->slave(), path(markup_name));
  }

  void TearDown() override {
    boards_.clear();  // each saves its FLASH into the test's folder as it ends
    PseudoTerminal::TearDown();
  }

  // The page's address, once the gang has said it.
  std::string page_address() const {
    const std::regex said("the station page is at (http://[^ \n]+)");
    for (auto waited = 0ms; waited < 20s; waited += 20ms) {
      std::smatch found;
      const std::string err = read_text(".stderr");
      if (std::regex_search(err, found, said)) return found[1];
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  std::string read_text(std::string_view name) const {
    const Bytes bytes = read(name);
    return std::string(bytes.begin(), bytes.end());
  }

  std::vector<std::string> gang_args() const {
    std::vector<std::string> args{"--serve=127.0.0.1:0"};
    for (std::size_t board = 0; board < 3; ++board)
      args.push_back("--port=" + boards_[board]->slave());
    args.push_back("--port=" + path(markup_name).string());
    args.insert(args.end(), {"FIRM.HEX", "-q"});
    return args;
  }

  std::string chromium_;
  std::vector<std::string> faults_;
  std::vector<std::unique_ptr<BoardServer>> boards_;
};

TEST_F(StationPageInBrowser, ShowsEverySocketLiveAndItsVerdictAsText) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(::write(keys[1], "\n", 1), 1);
  ::close(keys[1]);
  const pid_t gang = start(gang_args(), keys[0]);
  ::close(keys[0]);
  const std::string address = page_address();
  ASSERT_FALSE(address.empty()) << read_text(".stderr");

  test::HeadlessBrowser browser(path("browser-profile"));
  std::string error;
  ASSERT_TRUE(browser.start(chromium_, error)) << error;
  ASSERT_TRUE(browser.open(address, error)) << error;

  // The first socket's phases as the page shows them while the round runs.
  std::set<std::string> phases;
  nlohmann::json tiles;
  for (auto waited = 0ms; waited < 60s; waited += 50ms) {
    const auto shown = browser.evaluate(tiles_script);
    if (shown) tiles = nlohmann::json::parse(shown->get<std::string>());
    if (tiles.size() == board_count && !tiles[0]["phase"].get<std::string>().empty())
      phases.insert(tiles[0]["phase"].get<std::string>());
    const bool decided = tiles.size() == board_count &&
                         std::all_of(tiles.begin(), tiles.end(), [](const nlohmann::json& tile) {
                           return tile["verdict"] == "ГОДЕН" || tile["verdict"] == "БРАК";
                         });
    if (decided) break;
    std::this_thread::sleep_for(50ms);
  }
  const RunResult r = finish(gang);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;

  ASSERT_EQ(tiles.size(), board_count) << tiles.dump();
  EXPECT_GE(phases.size(), 2u) << "the phases seen: " << nlohmann::json(phases).dump();
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(tiles[i]["verdict"], "ГОДЕН") << tiles.dump();
  EXPECT_EQ(tiles[2]["verdict"], "БРАК") << tiles.dump();
  EXPECT_THAT(tiles[2]["cause"].get<std::string>(), HasSubstr("8000")) << tiles.dump();
  // Above the tiles: the image the session locked, by its name and the
  // first digits of its SHA-256.
  const auto image = browser.evaluate(
      "document.getElementById('image').textContent + ' ' + "
      "document.getElementById('image-sha').textContent");
  ASSERT_TRUE(image);
  EXPECT_THAT(image->get<std::string>(), ::testing::MatchesRegex("FIRM.HEX [0-9a-f]{12}"));
  // The name that is markup is shown as text, and nothing of it ran.
  EXPECT_THAT(tiles[3]["port"].get<std::string>(), HasSubstr(markup_name));
  const auto images = browser.evaluate("document.querySelectorAll('img').length");
  ASSERT_TRUE(images);
  EXPECT_EQ(*images, 0);
  for (const std::string& said : browser.said()) {
    EXPECT_THAT(said, ::testing::Not(HasSubstr("dialog"))) << said;
    EXPECT_THAT(said, ::testing::Not(HasSubstr("Content Security Policy"))) << said;
    EXPECT_THAT(said, ::testing::Not(HasSubstr("exception"))) << said;
  }
}

// A listening socket of the test's own on a free loopback port.
int listening_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

class GangServe : public PseudoTerminal {
 protected:
  void SetUp() override {
    PseudoTerminal::SetUp();
    use_program(VARNIX_GANG_BINARY);
  }
};

TEST_F(GangServe, APortInUseEndsTheGangBeforeAnyBoardIsTouched) {
  int port = 0;
  const int holder = listening_socket(port);
  ASSERT_GE(holder, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const RunResult r =
      run({"--serve=" + address, "--port=sim:g.bin", "--clock=virtual", "FIRM.HEX", "-q"}, "\n");
  ::close(holder);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(address));
  EXPECT_THAT(r.err, HasSubstr("in use"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Сбросьте")));
  EXPECT_FALSE(exists("g.bin"));
}

TEST_F(GangServe, AnAddressBeyondThisHostIsSaidToBeSeenByAnyone) {
  const RunResult r = run({"--serve=0.0.0.0:0", "--port=sim:g.bin", "--clock=virtual",
                           "--reset=none", "FIRM.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("anyone on that network can see the station"));
  const RunResult local = run({"--serve=127.0.0.1:0", "--port=sim:h.bin", "--clock=virtual",
                               "--reset=none", "FIRM.HEX", "-q"});
  EXPECT_THAT(local.err, ::testing::Not(HasSubstr("anyone")));
}

}  // namespace
}  // namespace varnix::e2e
