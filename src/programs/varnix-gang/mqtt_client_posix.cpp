// The connection on libmosquitto, with its own network thread
// (mosquitto_loop_start): it reconnects by itself and sends again the
// messages of QoS 1 that the broker did not acknowledge, also those handed
// over while there was no connection.
#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "programs/varnix-gang/mqtt_client.h"

namespace gang {
namespace {

constexpr int keepalive_seconds = 30;
// A broker that went away is tried again after 1 s, then after up to 8 s.
constexpr unsigned reconnect_first = 1;
constexpr unsigned reconnect_most = 8;
// How long a goodbye may take before the connection is dropped.
constexpr auto goodbye_limit = std::chrono::seconds(2);

std::once_flag library_ready;

std::string library_error(int code) {
  if (code == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(code);
}

}  // namespace

struct MqttClient::Impl {
  mosquitto* client = nullptr;
  MqttEvents events;
  bool looping = false;
  std::mutex lock;
  std::condition_variable gone;
  bool disconnected = false;

  static Impl& of(void* data) { return *static_cast<Impl*>(data); }

  static void on_connect(mosquitto*, void* data, int code) {
    Impl& self = of(data);
    if (code == 0) {
      if (self.events.connected) self.events.connected();
    } else if (self.events.refused) {
      self.events.refused(mosquitto_connack_string(code));
    }
  }
  static void on_disconnect(mosquitto*, void* data, int code) {
    Impl& self = of(data);
    {
      std::lock_guard hold(self.lock);
      self.disconnected = true;
    }
    self.gone.notify_all();
    if (code != 0 && self.events.lost) self.events.lost(library_error(code));
  }
  static void on_publish(mosquitto*, void* data, int id) {
    Impl& self = of(data);
    if (self.events.acknowledged) self.events.acknowledged(id);
  }

  bool fail(std::string& error, std::string_view what, int code) {
    error = std::string(what) + ": " + library_error(code);
    return false;
  }
};

MqttClient::MqttClient() : impl_(std::make_unique<Impl>()) {}

MqttClient::~MqttClient() { stop(); }

bool MqttClient::start(const PublishTarget& target, const std::optional<MqttWill>& will,
                       MqttEvents events, std::string& error) {
  std::call_once(library_ready, [] { mosquitto_lib_init(); });
  Impl& impl = *impl_;
  impl.events = std::move(events);
  // A clean session: what the broker has not acknowledged is kept by the gang's spool.
  impl.client = mosquitto_new(nullptr, true, &impl);
  if (impl.client == nullptr) return impl.fail(error, "--publish", MOSQ_ERR_ERRNO);
  mosquitto_connect_callback_set(impl.client, &Impl::on_connect);
  mosquitto_disconnect_callback_set(impl.client, &Impl::on_disconnect);
  mosquitto_publish_callback_set(impl.client, &Impl::on_publish);
  mosquitto_reconnect_delay_set(impl.client, reconnect_first, reconnect_most, true);
  int code = MOSQ_ERR_SUCCESS;
  if (target.user) {
    code = mosquitto_username_pw_set(impl.client, target.user->c_str(),
                                     target.password ? target.password->c_str() : nullptr);
    if (code != MOSQ_ERR_SUCCESS) return impl.fail(error, "--publish-user", code);
  }
  if (target.cafile) {
    code =
        mosquitto_tls_set(impl.client, target.cafile->c_str(), nullptr, nullptr, nullptr, nullptr);
    if (code != MOSQ_ERR_SUCCESS)
      return impl.fail(error, "--publish-cafile=" + *target.cafile, code);
  }
  if (will) {
    code =
        mosquitto_will_set(impl.client, will->topic.c_str(), static_cast<int>(will->payload.size()),
                           will->payload.data(), 1, true);
    if (code != MOSQ_ERR_SUCCESS) return impl.fail(error, "--publish", code);
  }
  code = mosquitto_loop_start(impl.client);
  if (code != MOSQ_ERR_SUCCESS) return impl.fail(error, "--publish", code);
  impl.looping = true;
  // A broker that is not there yet is no failure: the thread tries again.
  code = mosquitto_connect_async(impl.client, target.host.c_str(), target.port_or_default(),
                                 keepalive_seconds);
  if (code != MOSQ_ERR_SUCCESS && impl.events.lost) impl.events.lost(library_error(code));
  return true;
}

std::optional<int> MqttClient::publish(const std::string& topic, const std::string& payload,
                                       int qos, bool retain) {
  if (impl_->client == nullptr) return std::nullopt;
  int id = 0;
  const int code = mosquitto_publish(impl_->client, &id, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
  // Without a connection a message is kept for the next one.
  if (code != MOSQ_ERR_SUCCESS && code != MOSQ_ERR_NO_CONN) return std::nullopt;
  return id;
}

void MqttClient::stop() {
  Impl& impl = *impl_;
  if (impl.client == nullptr) return;
  {
    std::unique_lock hold(impl.lock);
    impl.disconnected = false;
  }
  // The goodbye goes out before the thread ends: the broker then keeps the
  // last state, and does not publish the will.
  if (mosquitto_disconnect(impl.client) == MOSQ_ERR_SUCCESS && impl.looping) {
    std::unique_lock hold(impl.lock);
    impl.gone.wait_for(hold, goodbye_limit, [&] { return impl.disconnected; });
  }
  if (impl.looping) mosquitto_loop_stop(impl.client, false);
  impl.looping = false;
  mosquitto_destroy(impl.client);
  impl.client = nullptr;
}

}  // namespace gang
