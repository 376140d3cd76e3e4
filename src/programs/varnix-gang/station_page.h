#pragma once
// The station page (--serve): a read-only web page of the station, served
// beside the runs while the gang lasts. `/` is the page, `/state` the state
// as JSON, `/events` the same state as a stream of server-sent events.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "programs/common/serve_address.h"
#include "programs/varnix-gang/station_view.h"

namespace gang {

using varnix::parse_serve_address;
using varnix::ServeAddress;
using varnix::serves_this_host_only;

// How many clients may follow /events at once: the next one is turned away
// (503), so that no number of watchers takes the station's threads.
constexpr int station_page_streams = 16;

class StationPage {
 public:
  virtual ~StationPage() = default;
  // The station as it is now; the page's clients get it at once.
  virtual void show(const StationView& view) = 0;
  // The port it listens on (the one chosen, when 0 was asked for).
  virtual int port() const = 0;
};

// The page listening on `address`, or nullptr with the reason in `error`
// (a port in use, an address that is not this host's, a build without it).
std::unique_ptr<StationPage> open_station_page(const ServeAddress& address, std::string& error);

}  // namespace gang
