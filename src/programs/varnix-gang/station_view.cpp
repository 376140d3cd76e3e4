/*
 * Builds the JSON text that the page's /state and /events send, from a StationView alone and with
 * no state of its own. Equal views give equal text, because the library keeps an object's keys
 * sorted; HttpStationPage::show relies on this to skip a view that changed nothing.
 */
#include "programs/varnix-gang/station_view.h"

#include <nlohmann/json.hpp>

namespace gang {
namespace {

nlohmann::json tile_json(const SocketTile& tile) {
  return {{"label", tile.label},
          {"port", tile.port},
          {"state", tile.state},
          {"phase", tile.phase},
          {"phase_text", tile.phase_text},
          {"verdict", tile.verdict},
          {"done", tile.done},
          {"total", tile.total},
          {"seconds", tile.seconds},
          {"cause", tile.cause},
          {"action", tile.action},
          {"passed", tile.passed},
          {"failed", tile.failed}};
}

}  // namespace

std::string station_state_json(const StationView& view) {
  // Made an array explicitly: a default json value is null, so a view without sockets would
  // otherwise send null instead of [].
  nlohmann::json sockets = nlohmann::json::array();
  for (const SocketTile& tile : view.sockets) sockets.push_back(tile_json(tile));
  // Line breaks inside a text come out escaped and dump(-1) adds none, so the state fits the
  // single "data:" line of an event; a raw break would cut it short.
  const nlohmann::json state = {{"station",
                                 {{"station", view.job.station},
                                  {"product", view.job.product},
                                  {"work_order", view.job.work_order},
                                  {"operator", view.job.operator_name},
                                  {"image", view.job.image},
                                  {"image_sha256", view.job.image_sha256}}},
                                {"sockets", sockets},
                                {"totals",
                                 {{"boards", view.counts.boards},
                                  {"passed", view.counts.passed},
                                  {"failed", view.counts.failed},
                                  {"first_pass", view.counts.first_pass}}},
                                {"status", view.status}};
  // Texts that are not UTF-8 (a port's raw name) are replaced, not refused:
  // the page must never stop for a name.
  return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace gang
