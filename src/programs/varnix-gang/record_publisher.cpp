/*
 * Keeps a list of unacknowledged records in step with the spool file and the MQTT connection. A
 * new record joins the list, is spooled and then published; its acknowledgement removes it from
 * the list and rewrites the spool. The client's callbacks and the public calls share the list, the
 * pending state ids and the connection flag under one lock. start() comes first, since it loads
 * the old spool that later writes replace, and finish() waits for what is still pending.
 */
#include "programs/varnix-gang/record_publisher.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace gang {
namespace {

using Json = nlohmann::json;

constexpr int qos_once_at_least = 1;
constexpr int qos_at_most_once = 0;

// An integer index such as 3 becomes "3"; other types give an empty text, which the caller treats
// like a missing key.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return {};
}

}  // namespace

RecordPlaceName record_place_name(const std::string& record_line) {
  const Json record = Json::parse(record_line, nullptr, false);
  RecordPlaceName name{"unknown", "unknown"};
  if (!record.is_object()) return name;
  // The station wins over the host; an empty station falls through to it.
  for (const char* key : {"station", "host"}) {
    if (const auto at = record.find(key); at != record.end() && !text_of(*at).empty()) {
      name.station = text_of(*at);
      break;
    }
  }
  if (const auto gang = record.find("gang"); gang != record.end() && gang->is_object()) {
    for (const char* key : {"label", "index"}) {
      if (const auto at = gang->find(key); at != gang->end() && !text_of(*at).empty()) {
        name.label = text_of(*at);
        break;
      }
    }
  }
  return name;
}

RecordPublisher::RecordPublisher(PublishTarget target, RecordSpool spool, std::string station,
                                 Say say)
    : target_(std::move(target)),
      spool_(std::move(spool)),
      station_(std::move(station)),
      say_(std::move(say)) {}

// The callbacks use the lock and lists, which are declared after the client and so destroyed
// before it; the client has to be stopped while they still exist.
RecordPublisher::~RecordPublisher() { client_.stop(); }

bool RecordPublisher::start(std::string& error) {
  std::vector<std::string> left;
  if (!spool_.load(left, error)) return false;
  std::optional<MqttWill> will;
  if (target_.progress)
    will = MqttWill{state_topic(target_, station_), Json{{"state", "offline"}}.dump()};
  MqttEvents events;
  events.connected = [this] { on_connected(); };
  events.refused = [this](const std::string& why) {
    std::lock_guard hold(lock_);
    connected_ = false;
    say_once(said_refused_, "the broker at " + target_.host + " refused the login (" + why +
                                "); the records are kept in " + spool_.file().string());
  };
  events.lost = [this](const std::string& why) {
    std::lock_guard hold(lock_);
    connected_ = false;
    settled_.notify_all();
    // A refused login says why itself.
    if (said_refused_) return;
    say_once(said_lost_, "the broker at " + target_.host + ":" +
                             std::to_string(target_.port_or_default()) + " cannot be reached (" +
                             why + "); the records are kept in " + spool_.file().string() +
                             " until it can");
  };
  events.acknowledged = [this](int id) { on_acknowledged(id); };
  // Held across the client's start, so a callback on another thread waits until the old records
  // are listed and handed over in order.
  std::lock_guard hold(lock_);
  if (!client_.start(target_, will, std::move(events), error)) return false;
  for (std::string& line : left) entries_.push_back({std::move(line), std::nullopt});
  for (Entry& entry : entries_) hand_over(entry);
  return true;
}

void RecordPublisher::record(const std::string& line) {
  std::lock_guard hold(lock_);
  entries_.push_back({line, std::nullopt});
  // Spooled before it is published. Ids are not stored, so a record still unacknowledged when the
  // program ends is published again by the next start and may reach the broker twice.
  store_spool();
  hand_over(entries_.back());
}

void RecordPublisher::progress(const std::string& label, const std::string& line) {
  if (!target_.progress) return;
  {
    std::lock_guard hold(lock_);
    if (!connected_) return;
  }
  client_.publish(progress_topic(target_, station_, label), line, qos_at_most_once, false);
}

void RecordPublisher::state(const std::string& json) {
  if (!target_.progress) return;
  std::lock_guard hold(lock_);
  // Publishing and noting the id happen under one lock, so an acknowledgement cannot be looked up
  // before its id is listed.
  const auto id = client_.publish(state_topic(target_, station_), json, qos_once_at_least, true);
  if (id) states_.push_back(*id);
}

void RecordPublisher::finish(std::chrono::milliseconds patience) {
  std::unique_lock hold(lock_);
  // Waiting releases the lock, which lets acknowledgements shorten the lists. Without a connection
  // none can come, so the wait ends at once.
  settled_.wait_for(hold, patience,
                    [this] { return (entries_.empty() && states_.empty()) || !connected_; });
  const std::size_t left = entries_.size();
  // Released before stop(), because the client's callbacks take this lock.
  hold.unlock();
  client_.stop();
  if (left > 0)
    say_(std::to_string(left) + (left == 1 ? " record waits" : " records wait") + " in " +
         spool_.file().string() + " for the broker; the next varnix-gang sends them first");
}

std::size_t RecordPublisher::waiting() const {
  std::lock_guard hold(lock_);
  return entries_.size();
}

void RecordPublisher::hand_over(Entry& entry) {
  // An entry with an id is already held by the client, so a reconnect does not publish it again.
  // If publish() gives no id, the entry stays open and on_connected() tries it again.
  if (entry.id) return;
  const RecordPlaceName name = record_place_name(entry.line);
  entry.id = client_.publish(record_topic(target_, name.station, name.label), entry.line,
                             qos_once_at_least, false);
}

void RecordPublisher::store_spool() {
  std::vector<std::string> lines;
  for (const Entry& entry : entries_) lines.push_back(entry.line);
  std::string error;
  if (!spool_.store(lines, error)) say_once(said_spool_, error);
}

// The caller holds the lock that guards the flag. A new connection resets the flags for lost and
// refused, so a later outage is told again; the one for the spool stays set.
void RecordPublisher::say_once(bool& said, const std::string& text) {
  if (said) return;
  said = true;
  say_(text);
}

void RecordPublisher::on_connected() {
  std::lock_guard hold(lock_);
  connected_ = true;
  said_lost_ = false;
  said_refused_ = false;
  // What the connection refused at once goes now, in its turn.
  for (Entry& entry : entries_) hand_over(entry);
}

void RecordPublisher::on_acknowledged(int id) {
  std::lock_guard hold(lock_);
  if (const auto state = std::find(states_.begin(), states_.end(), id); state != states_.end()) {
    states_.erase(state);
    settled_.notify_all();
    return;
  }
  const auto acked =
      std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  // An id found in neither list changes nothing.
  if (acked == entries_.end()) return;
  entries_.erase(acked);
  // The acknowledged record is already off the list, so this rewrite drops it from the file, and
  // the last one removes the file.
  store_spool();
  settled_.notify_all();
}

}  // namespace gang
