// Debian has no MinGW build of libmosquitto: a Windows gang does not publish.
#include "programs/varnix-gang/mqtt_client.h"

namespace gang {

struct MqttClient::Impl {};

MqttClient::MqttClient() = default;
MqttClient::~MqttClient() = default;

bool MqttClient::start(const PublishTarget&, const std::optional<MqttWill>&, MqttEvents,
                       std::string& error) {
  error =
      "--publish: this Windows build has no MQTT library; publish from a Linux station, or "
      "collect the records file (--report=+FILE)";
  return false;
}

std::optional<int> MqttClient::publish(const std::string&, const std::string&, int, bool) {
  return std::nullopt;
}

void MqttClient::stop() {}

}  // namespace gang
