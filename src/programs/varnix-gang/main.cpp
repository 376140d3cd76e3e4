// varnix-gang: many boards programmed at once, one varnix per board, with one
// reset prompt for the set, a live table and one answer for the whole set.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "platform/host/port_list.h"
#include "programs/common/record_stamps.h"
#include "programs/varnix-gang/board_ports.h"
#include "programs/varnix-gang/board_run.h"
#include "programs/varnix-gang/board_table.h"
#include "programs/varnix-gang/gang.h"
#include "programs/varnix-gang/gang_options.h"
#include "programs/varnix-gang/gang_outputs.h"
#include "programs/varnix-gang/gang_serial.h"
#include "programs/varnix-gang/operator.h"
#include "programs/varnix-gang/record_publisher.h"
#include "programs/varnix-gang/run_check.h"
#include "programs/varnix-gang/scratch_directory.h"
#include "programs/varnix-gang/station_feed.h"
#include "programs/varnix-gang/station_page.h"
#include "programs/varnix-gang/station_start.h"
#include "varnix_version.h"

namespace {

// How long an ending gang waits for the broker to take what it was sent.
constexpr auto publish_patience = std::chrono::seconds(5);

int refuse(const std::string& why) {
  std::cerr << "varnix-gang: " << why << '\n';
  return varnix::exit_refused;
}

// One whole line at a time: the connection's thread says its troubles too.
void say(const std::string& line) {
  const std::string text = "varnix-gang: " + line + "\n";
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

// The page, listening before any board is touched: a port in use ends the
// gang as a bad option does.
std::unique_ptr<gang::StationPage> open_page(const std::string& text, std::string& error) {
  const auto address = gang::parse_serve_address(text);
  auto page = gang::open_station_page(*address, error);
  if (!page) return page;
  // An IPv6 host has colons of its own, so it goes in brackets to keep them apart from the colon
  // before the port.
  const std::string host =
      address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
  std::cerr << "varnix-gang: the station page is at http://" << host << ":" << page->port()
            << "/\n";
  if (!gang::serves_this_host_only(*address))
    std::cerr << "varnix-gang: the station page listens on " << text
              << ": anyone on that network can see the station\n";
  return page;
}

// The job as the page heads it: the station and the image the session
// locked (its first input file).
gang::StationJob station_job(const gang::GangSetup& setup) {
  gang::StationJob job;
  const gang::GangOptions& options = setup.options;
  job.product = options.product.value_or("");
  job.work_order = options.work_order.value_or("");
  if (options.operator_name && *options.operator_name != "ask")
    job.operator_name = *options.operator_name;
  job.station = setup.station;
  // files() follows the order of varnix's arguments, so the first entry that is no loader is the
  // first input file named; with none, the image stays empty.
  for (const gang::LockedInput& input : setup.image.files()) {
    if (input.loader) continue;
    job.image = input.file.name;
    job.image_sha256 = input.file.sha256;
    break;
  }
  return job;
}

// The operator's name, asked for once where the profile or --operator=ask says so.
bool settle_operator(gang::GangOptions& options, const gang::OperatorKeys& keys,
                     const gang::StopSignals& signals) {
  // True when there is nothing to ask. Otherwise the answer replaces the word ask, and no answer
  // leaves the name empty, which main turns into a refusal.
  if (!options.operator_name || *options.operator_name != "ask") return true;
  options.operator_name = gang::ask_operator(keys, signals, gang::table_output());
  return options.operator_name.has_value();
}

}  // namespace

// Builds setup in steps, each filling a part that later ones read: the options, then the boards,
// then the checks that need both, then the page, the scratch directory and the locked image, and
// last the publisher and the operator's name. A step that fails returns through refuse, before
// run_gang is reached.
int main(int argc, char** argv) {
  gang::GangSetup setup;
  std::string error;
  std::vector<std::string> arguments;
  std::vector<varnix::ProfileHash> hashes;
  if (!gang::profile_command_line(std::vector<std::string>(argv, argv + argc),
                                  varnix::platform::list_serial_ports(), arguments, hashes, error))
    return refuse(error);
  std::vector<const char*> pointers;
  // The loop takes references because the pointers lead into the strings of arguments itself,
  // which must stay unchanged while they are parsed; pointers into copies would dangle.
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  if (!gang::parse_gang_options(static_cast<int>(pointers.size()), pointers.data(), setup.options,
                                error))
    return refuse(error);
  // expected_for takes the first match, so an entry that parsing has already put in locks beats a
  // profile's hash for the same name and role.
  for (const varnix::ProfileHash& hash : hashes)
    setup.options.locks.push_back({hash.name, hash.loader, hash.sha256, hash.origin});
  switch (setup.options.action) {
    case gang::GangAction::Help:
      std::cout << gang::gang_help_text();
      return 0;
    case gang::GangAction::Version:
      std::cout << "varnix-gang " << varnix_build::version_text << '\n';
      return 0;
    case gang::GangAction::Run:
      break;
  }
  // This may fill report_file from the environment, so it has to come before report_refusal and
  // the spool path, which read it.
  if (!gang::take_environment(setup.options, error)) return refuse(error);
  if (const std::string why = gang::publish_refusal(setup.options); !why.empty())
    return refuse(why);
  if (!gang::select_board_ports(setup.options, varnix::platform::list_serial_ports(), setup.boards,
                                error))
    return refuse(error);
  // Needs the boards chosen above, since it compares the records file with their ports and
  // simulated FLASH.
  if (const std::string why = gang::report_refusal(setup.options, setup.boards); !why.empty())
    return refuse(why);
  if (!gang::units_by_socket(setup.options.units, setup.boards, setup.units, error))
    return refuse(error);
  if (const std::string why = gang::own_sockets_refusal(setup.options); !why.empty())
    return refuse(why);
  if (!gang::open_start_switches(setup, error)) return refuse(error);
  if (!gang::gang_serial_store(setup.options, setup.serial, error)) return refuse(error);
  // The first board's arguments stand for the whole set in this check, so setup.boards must not be
  // empty here.
  if (!gang::check_board_run(gang::board_arguments(setup, setup.boards.front(), "record.jsonl"),
                             setup.options, error))
    return refuse(error);
  std::unique_ptr<gang::StationPage> page;
  // The page is assigned inside the condition, so a null one is the failure; without serve it
  // stays null and the gang runs without a page.
  if (setup.options.serve && !(page = open_page(*setup.options.serve, error))) return refuse(error);
  // Kept until main returns, because the runs read their input from the copies that lock makes
  // under this path.
  gang::ScratchDirectory scratch;
  if (!scratch.make(error)) return refuse(error);
  setup.scratch = scratch.path();
  if (!setup.image.lock(setup.options.varnix_args, setup.options.no_bootstrap, setup.options.locks,
                        setup.scratch, error))
    return refuse(error);
  setup.varnix = gang::find_varnix(setup.options.varnix
                                       ? std::optional<std::string>(setup.options.varnix->string())
                                       : std::nullopt);
  setup.version = varnix_build::version_text;
  setup.station = gang::gang_station(setup.options);
  setup.session = varnix::random_uuid();
  std::unique_ptr<gang::RecordPublisher> publisher;
  if (setup.options.publish) {
    // The spool's path is derived from the records file, so publishing needs report_file to be
    // set. setup gets a bare pointer; the publisher stays owned by main, which holds it until
    // run_gang is done.
    if (!gang::read_publish_password(*setup.options.publish, error)) return refuse(error);
    publisher = std::make_unique<gang::RecordPublisher>(
        *setup.options.publish, gang::RecordSpool(gang::spool_path(*setup.options.report_file)),
        setup.station, say);
    if (!publisher->start(error)) return refuse(error);
    setup.publisher = publisher.get();
  }
  const gang::StopSignals signals;
  const gang::OperatorKeys keys;
  if (!settle_operator(setup.options, keys, signals))
    return refuse(
        "the operator's name is needed: type it and press Enter, or give --operator=NAME");
  // The job is built after the operator was asked, so it carries the typed name. The feed is
  // declared after the page and so is destroyed before it, which keeps its pointer valid for its
  // whole life.
  gang::StationFeed feed(page.get(), station_job(setup));
  if (page) setup.feed = &feed;
  const bool terminal = gang::open_table_output();
  const bool colour = gang::colour_wanted(setup.options.color, terminal, std::getenv("NO_COLOR"),
                                          std::getenv("TERM"));
  gang::BoardTable table(gang::table_output(), terminal, colour, gang::table_size);
  const int exit_code = gang::run_gang(setup, table, keys, signals);
  // The exit code is already settled here, so whatever the broker has not taken when the patience
  // runs out does not change the gang's answer.
  if (publisher) publisher->finish(publish_patience);
  return exit_code;
}
