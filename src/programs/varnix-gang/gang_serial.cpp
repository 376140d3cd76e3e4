/*
 * Reads the serial options among varnix's arguments into the store that the runs draw their
 * numbers from, and tells whether enough are left for a set.
 */
#include "programs/varnix-gang/gang_serial.h"

#include "programs/common/serial_options.h"

namespace gang {

bool gang_serial_store(const GangOptions& options, std::optional<varnix::SerialStore>& store,
                       std::string& error) {
  varnix::SerialOptions serial;
  for (const std::string& arg : options.varnix_args) {
    if (!arg.starts_with("--")) continue;
    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string::npos) value = std::string_view(arg).substr(equals + 1);
    if (varnix::take_serial_option(serial, name, value, error) < 0) return false;
  }
  if (!varnix::serial_options_finish(serial, options.compare, error)) return false;
  // Without a spec the store stays as the caller passed it, and that is no error.
  if (serial.spec) store.emplace(*serial.spec, *serial.state);
  return true;
}

std::string serial_shortage(const varnix::SerialStore& store, std::size_t boards,
                            std::string& host_error) {
  const std::optional<std::uint64_t> left = store.left(host_error);
  if (!left) return host_error;
  // Exactly enough will do: 8 numbers left for 8 boards pass, 7 do not.
  if (*left >= boards) return "";
  return std::string(varnix::serial_exhausted_words) + ": осталось " + std::to_string(*left) +
         ", плат " + std::to_string(boards);
}

}  // namespace gang
