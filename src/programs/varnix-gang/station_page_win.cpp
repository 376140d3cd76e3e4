/*
 * Refuses to open a page on any address: the caller gets a null pointer, with the reason in
 * `error`.
 */
#include "programs/varnix-gang/station_page.h"

namespace gang {

std::unique_ptr<StationPage> open_station_page(const ServeAddress&, std::string& error) {
  error =
      "--serve is not available in the Windows build (it has no HTTP library); "
      "run the station on Linux to serve its page";
  return nullptr;
}

}  // namespace gang
