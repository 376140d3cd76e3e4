#pragma once
// Where and how the gang publishes its records (--publish and the options
// beside it): an MQTT broker, the topics' prefix, the login, and whether the
// progress and the station's state go out too.

#include <optional>
#include <string>
#include <string_view>

namespace gang {

constexpr int mqtt_port = 1883;
constexpr int mqtts_port = 8883;  // the port of MQTT over TLS, with --publish-cafile

struct PublishTarget {
  std::string host;
  std::optional<int> port;  // none: 1883, or 8883 with TLS
  std::string prefix;       // the topics' first levels, without a slash at either end
  std::optional<std::string> user;
  std::optional<std::string> password_file;  // --publish-password-file
  std::optional<std::string> password;       // read from the file or the environment
  std::optional<std::string> cafile;         // TLS, the broker checked against it
  bool progress = false;                     // --publish-progress

  int port_or_default() const { return port.value_or(cafile ? mqtts_port : mqtt_port); }
};

// The environment variable that may hold the broker's password.
constexpr const char* password_variable = "VARNIX_PUBLISH_PASSWORD";

// mqtt://HOST[:PORT]/PREFIX into `target`; false with the reason.
bool parse_publish_url(std::string_view url, PublishTarget& target, std::string& error);

// The login's password from --publish-password-file (its first line) or
// else from the environment's `password_variable`; false with the reason
// when the file cannot be read.
bool read_publish_password(PublishTarget& target, std::string& error);

// One level of a topic: a name in which '/', '+' and '#' (a level's end and
// the wildcards, which a published topic may not hold) become '_'.
std::string topic_level(std::string_view name);

// PREFIX/STATION/LABEL/record and .../progress; PREFIX/STATION/state.
std::string record_topic(const PublishTarget& target, std::string_view station,
                         std::string_view label);
std::string progress_topic(const PublishTarget& target, std::string_view station,
                           std::string_view label);
std::string state_topic(const PublishTarget& target, std::string_view station);

}  // namespace gang
