/*
 * Lists the host's serial ports in an order people expect and turns the list into text.
 * list_serial_ports takes the ports from list_host_ports and sorts them with path_before, which
 * compares digit runs by value. format_port_list then builds one line per port in the order it is
 * given, adding the USB details that are present.
 */
#include "platform/host/port_list.h"

#include "platform/host/port_list_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace varnix::platform {

namespace {

// Compares two runs of digits by value, at any length.
int compare_numbers(std::string_view x, std::string_view y) {
  // "007" and "7" both become "7". A run of zeros has no other digit, so the minimum with the size
  // empties it and "000" equals "0".
  x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
  y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
  // Without leading zeros the longer number is the larger: "10" beats "9". At equal length,
  // comparing the text gives the same order as the values.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

// Runs of digits compare by value, so /dev/ttyS2 comes before /dev/ttyS10.
bool path_before(std::string_view a, std::string_view b) {
  // The cast is needed because std::isdigit is undefined for a negative char.
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (!a.empty() && !b.empty()) {
    if (digit(a.front()) && digit(b.front())) {
      // A run that reaches the end of the text gives npos, which the minimum turns into the
      // remaining length.
      const std::size_t a_len = std::min(a.find_first_not_of("0123456789"), a.size());
      const std::size_t b_len = std::min(b.find_first_not_of("0123456789"), b.size());
      if (const int order = compare_numbers(a.substr(0, a_len), b.substr(0, b_len)); order != 0) {
        return order < 0;
      }
      // Each side drops its own run, since equal values can differ in length, as "01" and "1" do.
      a.remove_prefix(a_len);
      b.remove_prefix(b_len);
    } else {
      if (a.front() != b.front()) return a.front() < b.front();
      a.remove_prefix(1);
      b.remove_prefix(1);
    }
  }
  // One path has run out, so the one with nothing left comes first.
  return a.size() < b.size();
}

const char* transport_name(PortTransport transport) {
  switch (transport) {
    case PortTransport::Usb:
      return "USB";
    case PortTransport::Bluetooth:
      return "Bluetooth";
    case PortTransport::Native:
      break;
  }
  return "native";
}

std::string usb_details(const SerialPortInfo& port) {
  std::string details;
  auto add = [&details](const std::string& item) {
    if (item.empty()) return;
    details += details.empty() ? "" : ", ";
    details += item;
  };
  add(port.manufacturer);
  add(port.product);
  if (!port.serial_number.empty()) add("serial " + port.serial_number);
  // Shown only as a pair; 0x0403 and 0x6001 give "0403:6001", which fits the buffer with room to
  // spare.
  if (port.vid && port.pid) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(*port.vid),
                  static_cast<unsigned>(*port.pid));
    add(ids);
  }
  return details;
}

}  // namespace

std::vector<SerialPortInfo> list_serial_ports(std::string& error) {
  std::vector<SerialPortInfo> result;
  // Ports gathered before a failure are dropped, so a partial list is not taken for a full one.
  if (!list_host_ports(result, error)) return {};
  std::sort(result.begin(), result.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return path_before(a.path, b.path);
  });
  return result;
}

// A caller of this form cannot tell a failed listing from a host without ports.
std::vector<SerialPortInfo> list_serial_ports() {
  std::string ignored;
  return list_serial_ports(ignored);
}

std::string format_port_list(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::string text;
  for (const SerialPortInfo& port : ports) {
    text += port.path + "  " + transport_name(port.transport);
    if (!port.description.empty()) text += "  " + port.description;
    const std::string details = usb_details(port);
    if (!details.empty()) text += "  (" + details + ")";
    text += '\n';
  }
  return text;
}

}  // namespace varnix::platform
