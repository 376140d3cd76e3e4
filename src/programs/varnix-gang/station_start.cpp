/*
 * Turns a profile's sockets into --port arguments and reads the operator's name key by key.
 * profile_command_line has varnix's function of the same name fill the arguments first, then
 * socket_arguments appends one --port for each socket, asking one_device where the profile fixes
 * no port. A failure puts its reason in `error` and ends the work at once. ask_operator stands
 * apart from these and shares no state with them.
 */
#include "programs/varnix-gang/station_start.h"

#include "programs/varnix-gang/board_ports.h"
#include "programs/varnix-gang/gang_options.h"
#include "programs/varnix-gang/run_wait.h"

namespace gang {
namespace {

namespace pf = varnix::platform;

constexpr char key_escape = 0x1B;
constexpr char key_backspace = 0x08;
constexpr char key_delete = 0x7F;
constexpr std::size_t longest_name = 64;

// The one device that a socket's pattern or USB identity names.
std::optional<std::string> one_device(const varnix::ProfileSocket& socket,
                                      const std::vector<pf::SerialPortInfo>& port_list,
                                      std::string& error) {
  std::vector<std::string> found;
  std::string what;
  // A glob wins when both are set: the USB identity is then not even parsed.
  if (!socket.glob.empty()) {
    found = expand_port_glob(socket.glob, port_list);
    what = "glob '" + socket.glob + "'";
  } else {
    what = "usb '" + socket.usb + "'";
    const auto match = parse_usb_match(socket.usb);
    if (!match) {
      error = socket.place.text() + ".usb: expected VID:PID[:SERIAL-PREFIX] in hexadecimal";
      return std::nullopt;
    }
    // VID and PID must be equal, the serial number need only begin with the prefix. Two adapters
    // of one model that both fit are both collected, and the count below then refuses the socket.
    for (const pf::SerialPortInfo& info : port_list) {
      if (info.vid == match->vid && info.pid == match->pid &&
          info.serial_number.starts_with(match->serial_prefix))
        found.push_back(info.path);
    }
  }
  if (found.size() == 1) return found.front();
  error = socket.place.text() + " " + socket.label + ": the " + what + " names " +
          std::to_string(found.size()) + " ports; a socket needs exactly one";
  return std::nullopt;
}

}  // namespace

bool socket_arguments(const std::vector<varnix::ProfileSocket>& sockets,
                      const std::vector<pf::SerialPortInfo>& port_list,
                      std::vector<std::string>& arguments, std::string& error) {
  // Arguments are appended as the sockets pass, so after a false return `arguments` may already
  // hold those of earlier sockets and must not be used.
  for (const varnix::ProfileSocket& socket : sockets) {
    if (!is_socket_label(socket.label)) {
      error = socket.place.text() + ".label: '" + socket.label + "' is no socket label " +
              std::string(label_rule);
      return false;
    }
    const std::optional<std::string> device =
        socket.port.empty() ? one_device(socket, port_list, error) : socket.port;
    if (!device) return false;
    arguments.push_back("--port=" + socket.label + "=" + *device);
  }
  return true;
}

bool profile_command_line(const std::vector<std::string>& given,
                          const std::vector<pf::SerialPortInfo>& port_list,
                          std::vector<std::string>& arguments,
                          std::vector<varnix::ProfileHash>& hashes, std::string& error) {
  std::optional<varnix::StationProfile> profile;
  // The varnix:: qualifier picks the function that reads the profile; `profile` still empty after
  // it succeeds means there are no sockets to add.
  if (!varnix::profile_command_line(given, true, arguments, hashes, profile, error)) return false;
  return !profile || socket_arguments(profile->sockets, port_list, arguments, error);
}

std::optional<std::string> ask_operator(const OperatorKeys& keys, const StopSignals& signals,
                                        std::ostream& out) {
  out << "Оператор: введите имя и нажмите Enter: " << std::flush;
  std::string name;
  for (;;) {
    if (!wait_for_key(keys.wait_handle(), signals.wait_handle())) break;
    const std::optional<char> key = keys.read_key();
    if (!key || *key == key_escape) break;
    if (*key == '\r' || *key == '\n') {
      out << '\n' << std::flush;
      if (name.empty()) return std::nullopt;
      return name;
    }
    if (*key == key_backspace || *key == key_delete) {
      // A whole character goes: its UTF-8 continuation bytes with it.
      while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
        name.pop_back();
      // What remains at the end is a lead byte or an ASCII character: for "я" (D1 8F) the loop
      // took 8F and this takes D1, so a single "\b \b" matches the one character shown.
      if (!name.empty()) {
        name.pop_back();
        out << "\b \b" << std::flush;
      }
      continue;
    }
    // The cast keeps UTF-8 bytes: where char is signed, D1 would be negative and be dropped as a
    // control character. The limit counts bytes, so 64 is room for 32 Cyrillic letters.
    if (static_cast<unsigned char>(*key) < 0x20 || name.size() >= longest_name) continue;
    name += *key;
    out << *key << std::flush;  // the terminal echoes nothing for the gang
  }
  out << '\n' << std::flush;
  return std::nullopt;
}

}  // namespace gang
