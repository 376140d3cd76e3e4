// The Windows build has no MQTT library: --publish is refused, saying so.

#include <gtest/gtest.h>

#include "programs/varnix-gang/mqtt_client.h"

namespace gang {
namespace {

TEST(PublishOnWindows, IsRefusedWithTheReason) {
  MqttClient client;
  PublishTarget target;
  target.host = "127.0.0.1";
  target.prefix = "plant";
  std::string error;
  EXPECT_FALSE(client.start(target, std::nullopt, {}, error));
  EXPECT_NE(error.find("--publish: this Windows build has no MQTT library"), std::string::npos)
      << error;
  EXPECT_EQ(client.publish("plant/x", "{}", 1, false), std::nullopt);
}

}  // namespace
}  // namespace gang
