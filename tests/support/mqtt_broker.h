#pragma once
// A real MQTT broker (Debian's mosquitto) for a test: on a free loopback
// port, with a configuration file and a persistence file of the test's own
// in `dir`, stopped and started again by the test and stopped at the end.
// Its clients are Debian's mosquitto_sub and mosquitto_passwd.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnix::testing {

class MqttBroker {
 public:
  // `login`: only this user with this password may connect.
  struct Login {
    std::string user;
    std::string password;
  };
  explicit MqttBroker(std::filesystem::path dir, std::optional<Login> login = std::nullopt);
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Starts it and waits until it takes connections; false when it did not.
  bool start();
  // Ends it as an administrator would (SIGTERM), its sessions saved.
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& prefix) const;

  // A subscriber of QoS 1 that keeps its session on the broker under `id`:
  // what comes while it is away is kept for it. Subscribes and leaves.
  bool subscribe(const std::string& id, const std::string& topic) const;
  // The messages ("TOPIC PAYLOAD") that the subscriber `id` has or gets for
  // `topic`, until `count` came or `seconds` passed.
  std::vector<std::string> collect(const std::string& id, const std::string& topic, int count,
                                   int seconds) const;
  // The message retained on `topic`, if any.
  std::optional<std::string> retained(const std::string& topic) const;

 private:
  std::vector<std::string> client(const std::vector<std::string>& args) const;

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace varnix::testing
