// The host's serial ports as libserialport finds them.

#include <libserialport.h>

#include <memory>

#include "platform/host/port_list_host.h"

namespace varnix::platform {
namespace {

// libserialport returns null for a detail it does not have, and a std::string must not be built
// from null.
std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

struct PortListFree {
  void operator()(sp_port** ports) const { sp_free_port_list(ports); }
};

SerialPortInfo describe(const sp_port* port) {
  SerialPortInfo info;
  info.path = text_or_empty(sp_get_port_name(port));
  info.description = text_or_empty(sp_get_port_description(port));
  switch (sp_get_port_transport(port)) {
    case SP_TRANSPORT_USB:
      info.transport = PortTransport::Usb;
      break;
    case SP_TRANSPORT_BLUETOOTH:
      info.transport = PortTransport::Bluetooth;
      break;
    default:
      info.transport = PortTransport::Native;
      break;
  }
  // Other ports return here with manufacturer, product, serial number and both ids left unset; the
  // queries below are for USB ports.
  if (info.transport != PortTransport::Usb) return info;
  info.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(port));
  info.product = text_or_empty(sp_get_port_usb_product(port));
  info.serial_number = text_or_empty(sp_get_port_usb_serial(port));
  int vid = 0;
  int pid = 0;
  // Both ids are set or neither is, so the zeros above never pass for real ids.
  if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
    info.vid = static_cast<std::uint16_t>(vid);
    info.pid = static_cast<std::uint16_t>(pid);
  }
  return info;
}

}  // namespace

bool list_host_ports(std::vector<SerialPortInfo>& ports, std::string& error) {
  sp_port** raw = nullptr;
  if (sp_list_ports(&raw) != SP_OK) {
    char* message = sp_last_error_message();
    error = "cannot list the serial ports: " + text_or_empty(message);
    // The library allocated the message, so it is freed here, once its text is copied into error.
    sp_free_error_message(message);
    return false;
  }
  // The array ends with a null entry, so an empty list stops at once. describe() copies the texts,
  // so the results outlive the ports freed on return.
  std::unique_ptr<sp_port*, PortListFree> list(raw);
  for (sp_port** p = list.get(); *p != nullptr; ++p) ports.push_back(describe(*p));
  return true;
}

// Counts from 0: index 2 gives /dev/ttyS2.
std::string legacy_port_path(int index) { return "/dev/ttyS" + std::to_string(index); }
std::string legacy_port_range() { return "/dev/ttyS0..3"; }
std::string example_port_path() { return "/dev/ttyUSB0"; }

}  // namespace varnix::platform
