#pragma once
// One connection to an MQTT broker, kept beside the gang's runs by a thread
// of the MQTT library's own: it connects, comes back after a broker went
// away, and sends again what the broker had not acknowledged. Its events
// come on that thread. A host without the library refuses to start, saying
// why.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "programs/varnix-gang/publish_target.h"

namespace gang {

struct MqttEvents {
  std::function<void()> connected;
  // The broker refused the login, or could not be reached or was lost: why.
  std::function<void(const std::string&)> refused;
  std::function<void(const std::string&)> lost;
  // The broker has a message of QoS 1 (its id, as publish gave it).
  std::function<void(int)> acknowledged;
};

// A retained message that the broker publishes when the connection is lost
// without a goodbye.
struct MqttWill {
  std::string topic;
  std::string payload;
};

class MqttClient {
 public:
  MqttClient();
  ~MqttClient();  // stops
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Starts connecting in the background; false with the reason when it
  // cannot even begin (no MQTT on this host, a CA file TLS cannot take).
  bool start(const PublishTarget& target, const std::optional<MqttWill>& will, MqttEvents events,
             std::string& error);
  // Hands a message over; the broker is reached when it can be. Its id, or
  // none when the library refused it at once.
  std::optional<int> publish(const std::string& topic, const std::string& payload, int qos,
                             bool retain);
  // Says goodbye to the broker and ends the thread; what was not sent is dropped.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace gang
