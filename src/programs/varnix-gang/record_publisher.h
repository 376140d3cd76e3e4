#pragma once
// The gang's records, and with --publish-progress its runs' progress and the
// station's state, published to the plant's MQTT broker beside the runs,
// never holding them up. Every record is put in the spool before it is
// handed to the connection and leaves it once the broker has acknowledged
// it, so that a broker that is down, slow or refusing the login loses
// nothing: what is left is sent first by the next gang that finds the spool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "programs/varnix-gang/mqtt_client.h"
#include "programs/varnix-gang/publish_target.h"
#include "programs/varnix-gang/record_spool.h"

namespace gang {

// The station and socket in a record's topic: its station (or host) and its
// socket's label (or index) in the gang.
struct RecordPlaceName {
  std::string station;
  std::string label;
};
RecordPlaceName record_place_name(const std::string& record_line);

class RecordPublisher {
 public:
  // `say` gets a line for the operator (stderr), at most once per kind of trouble.
  using Say = std::function<void(const std::string&)>;
  RecordPublisher(PublishTarget target, RecordSpool spool, std::string station, Say say);
  ~RecordPublisher();
  RecordPublisher(const RecordPublisher&) = delete;
  RecordPublisher& operator=(const RecordPublisher&) = delete;

  // Takes over what an earlier gang left in the spool, to go first, and
  // starts connecting; false with the reason when publishing cannot begin.
  bool start(std::string& error);
  // A record's JSON line: into the spool, then to the broker at QoS 1.
  void record(const std::string& line);
  // A run's progress line, at QoS 0, while there is a connection (with
  // --publish-progress).
  void progress(const std::string& label, const std::string& line);
  // The station's state as a JSON object, retained (with --publish-progress).
  void state(const std::string& json);
  // Waits for the broker's acknowledgements while it is connected, at most
  // `patience`, then ends the connection; says how many records stay spooled.
  void finish(std::chrono::milliseconds patience);

  std::size_t waiting() const;

 private:
  struct Entry {
    std::string line;
    std::optional<int> id;  // the connection's, once it holds the record
  };

  void hand_over(Entry& entry);
  void store_spool();
  void say_once(bool& said, const std::string& text);
  void on_connected();
  void on_acknowledged(int id);

  PublishTarget target_;
  RecordSpool spool_;
  std::string station_;
  Say say_;
  MqttClient client_;
  mutable std::mutex lock_;
  std::condition_variable settled_;
  std::list<Entry> entries_;  // oldest first
  std::vector<int> states_;   // the states the broker has not acknowledged
  bool connected_ = false;
  bool said_lost_ = false;
  bool said_refused_ = false;
  bool said_spool_ = false;
};

}  // namespace gang
