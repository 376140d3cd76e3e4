/*
 * Runs a mosquitto broker as a child process and questions it through mosquitto's command-line
 * tools. The constructor picks the port and writes the configuration once, so stop() followed by
 * start() comes back on the same port with the same login and saved sessions. Subscriber calls go
 * through client(), which adds the broker's address, and on to output_of(), which waits for the
 * tool to end and returns its stdout as lines. A pid_ above zero stands for a running broker, and
 * start() and stop() both branch on it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/mqtt_broker.h"

namespace varnix::testing {
namespace {

constexpr const char* broker_program = "/usr/sbin/mosquitto";
constexpr const char* subscriber_program = "/usr/bin/mosquitto_sub";
constexpr const char* password_program = "/usr/bin/mosquitto_passwd";
constexpr auto start_limit = std::chrono::seconds(10);

// A loopback port that nobody listens on now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // sin_port is still 0 here, which makes bind() choose a free port; getsockname() then tells
  // which one. If either call fails, the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool takes_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // A completed TCP connect is enough; no MQTT is spoken. On loopback a port without a listener
  // refuses at once, so start() can poll with this.
  const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

// Runs `program` with `args`, its stdout returned line by line.
std::vector<std::string> output_of(const char* program, const std::vector<std::string>& args,
                                   const std::filesystem::path& dir) {
  // One file name per `dir`, truncated by each run, so two runs in the same directory must not
  // overlap. As stdout goes to a file, the parent can wait for the child first and read afterwards
  // without a full pipe blocking it.
  const std::filesystem::path out = dir / ".client-output";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // execv() wants a null-terminated array of char*; the pointers borrow from `args`, which stays
    // alive until the exec replaces the process.
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    // Reached only when execv() failed. _exit() skips the exit handlers and stdio buffers that the
    // child copied from the test process. The caller then sees no lines, as the output file is
    // already truncated.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

MqttBroker::MqttBroker(std::filesystem::path dir, std::optional<Login> login)
    : dir_(std::move(dir)), port_(free_port()) {
  // Closed, and so flushed, when the constructor returns, before start() can hand the file to the
  // broker.
  std::ofstream config(dir_ / "mosquitto.conf");
  // As the test's own user: a broker started by root would else become the
  // user mosquitto, who may not read the test's files.
  const passwd* user = getpwuid(getuid());
  config << "listener " << port_ << " 127.0.0.1\n"
         << "user " << (user ? user->pw_name : "root") << "\n"
         << "persistence true\n"
         << "persistence_location " << dir_.string() << "/\n"
         << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n";
  if (login) {
    const std::filesystem::path passwords = dir_ / "mosquitto.passwd";
    // -c creates the password file and -b takes the password from the command line instead of
    // prompting for it.
    output_of(password_program, {"-c", "-b", passwords.string(), login->user, login->password},
              dir_);
    config << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
  } else {
    config << "allow_anonymous true\n";
  }
}

MqttBroker::~MqttBroker() { stop(); }

bool MqttBroker::start() {
  if (pid_ > 0) return true;
  const std::string config = (dir_ / "mosquitto.conf").string();
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(broker_program, broker_program, "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < end) {
    if (takes_connections(port_)) return true;
    int status = 0;
    // A broker that has already ended, for example with 127 because the exec failed, is reaped
    // here and ends the wait early instead of using up start_limit.
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return false;
}

void MqttBroker::stop() {
  // Needed before kill(): a pid of -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits for the exit itself, so the sessions are on disk and the port is released before a
  // following start().
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string MqttBroker::url(const std::string& prefix) const {
  return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
}

std::vector<std::string> MqttBroker::client(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"-h", "127.0.0.1", "-p", std::to_string(port_)};
  all.insert(all.end(), args.begin(), args.end());
  return output_of(subscriber_program, all, dir_);
}

bool MqttBroker::subscribe(const std::string& id, const std::string& topic) const {
  // -E: subscribed, then gone, the session kept (-c).
  client({"-c", "-i", id, "-q", "1", "-t", topic, "-E"});
  return true;
}

std::vector<std::string> MqttBroker::collect(const std::string& id, const std::string& topic,
                                             int count, int seconds) const {
  // Reaches the session that subscribe() left only with the same `id` and with -c. -v puts the
  // topic before the payload, -C ends after `count` messages and -W after `seconds`.
  return client({"-c", "-i", id, "-q", "1", "-t", topic, "-v", "-C", std::to_string(count), "-W",
                 std::to_string(seconds)});
}

std::optional<std::string> MqttBroker::retained(const std::string& topic) const {
  // No -i or -c, so this leaves no session behind. With nothing retained, -W ends the wait after
  // two seconds and the result is nullopt.
  const auto lines = client({"-t", topic, "--retained-only", "-C", "1", "-W", "2"});
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

}  // namespace varnix::testing
