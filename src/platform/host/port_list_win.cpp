// The host's serial ports as Windows' device manager knows them (SetupAPI):
// every present device of the ports class that has a COM port name; then
// every other COM name the system resolves (QueryDosDevice), as Wine's
// mapped ports and some virtual port drivers are in no ports class.

#include <windows.h>
// After windows.h, whose types it uses.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/port_list_host.h"

namespace varnix::platform {
namespace {

std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::string device_property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t value[512] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(value), sizeof value - 2, nullptr))
    return {};
  return narrow(value);
}

// The COM name under which the port's driver registered it, e.g. COM7.
std::string port_name(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t value[64] = {};
  DWORD size = sizeof value - 2;
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? narrow(value) : std::string();
}

// "VID_0403" in a hardware id such as USB\VID_0403&PID_6001&REV_0600.
std::optional<std::uint16_t> id_after(std::string_view hardware_id, std::string_view tag) {
  const std::size_t at = hardware_id.find(tag);
  if (at == std::string_view::npos || hardware_id.size() < at + tag.size() + 4) return std::nullopt;
  const std::string digits(hardware_id.substr(at + tag.size(), 4));
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
  if (end != digits.c_str() + 4) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The last part of an instance id USB\VID_0403&PID_6001\A10K3QXY, which the
// USB driver makes of the device's serial number where it has one.
std::string usb_serial(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  wchar_t id[512] = {};
  if (!SetupDiGetDeviceInstanceIdW(devices, &device, id, 511, nullptr)) return {};
  const std::string instance = narrow(id);
  const std::size_t last = instance.rfind('\\');
  if (instance.rfind("USB\\", 0) != 0 || last == std::string::npos) return {};
  const std::string serial = instance.substr(last + 1);
  // Without a serial number the driver makes up one with '&' in it.
  return serial.find('&') == std::string::npos ? serial : std::string();
}

SerialPortInfo describe(HDEVINFO devices, SP_DEVINFO_DATA& device, std::string path) {
  SerialPortInfo info;
  info.path = std::move(path);
  info.description = device_property(devices, device, SPDRP_FRIENDLYNAME);
  const std::string hardware_id = device_property(devices, device, SPDRP_HARDWAREID);
  info.vid = id_after(hardware_id, "VID_");
  info.pid = id_after(hardware_id, "PID_");
  if (!info.vid || !info.pid) {
    info.vid.reset();
    info.pid.reset();
    if (hardware_id.find("BTHENUM") != std::string::npos) info.transport = PortTransport::Bluetooth;
    return info;
  }
  info.transport = PortTransport::Usb;
  info.manufacturer = device_property(devices, device, SPDRP_MFG);
  info.product = device_property(devices, device, SPDRP_DEVICEDESC);
  info.serial_number = usb_serial(devices, device);
  return info;
}

// "COM7" and the like: COM and a number from 1 up.
bool is_com_name(std::string_view name) {
  if (name.size() < 4 || name.substr(0, 3) != "COM" || name[3] == '0') return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The system's DOS device names, NUL-separated; empty when it cannot say.
std::vector<wchar_t> dos_device_names() {
  std::vector<wchar_t> names(64 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0) {
      names.resize(length);
      return names;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    names.resize(names.size() * 4);
  }
  return {};
}

// The COM names the system resolves that the ports class did not list.
void add_dos_com_ports(std::vector<SerialPortInfo>& ports) {
  const std::vector<wchar_t> names = dos_device_names();
  for (std::size_t at = 0; at < names.size() && names[at] != L'\0';) {
    const std::wstring wide(&names[at]);
    at += wide.size() + 1;
    const std::string name = narrow(wide.c_str());
    if (!is_com_name(name)) continue;
    if (std::any_of(ports.begin(), ports.end(),
                    [&name](const SerialPortInfo& p) { return p.path == name; }))
      continue;
    wchar_t target[512] = {};
    SerialPortInfo info;
    info.path = name;
    if (QueryDosDeviceW(wide.c_str(), target, 511) != 0) info.description = narrow(target);
    ports.push_back(std::move(info));
  }
}

}  // namespace

bool list_host_ports(std::vector<SerialPortInfo>& ports, std::string& error) {
  HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) {
    error = "cannot list the serial ports: Windows error " + std::to_string(GetLastError());
    return false;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    std::string path = port_name(devices, device);
    // The ports class holds printer ports too; only COM ports are serial.
    if (path.rfind("COM", 0) == 0) ports.push_back(describe(devices, device, std::move(path)));
  }
  SetupDiDestroyDeviceInfoList(devices);
  add_dos_com_ports(ports);
  return true;
}

std::string legacy_port_path(int index) { return "COM" + std::to_string(index + 1); }
std::string legacy_port_range() { return "COM1..COM4"; }
std::string example_port_path() { return "COM7"; }

}  // namespace varnix::platform
