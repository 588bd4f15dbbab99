// The USB HID devices of Windows: the HID device-interface list, and for each interface its ids, its
// strings and whether this user may open it now. The transport finds its device through the same walk.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "tether/usb_hid_devices.h"
#include "tether/usb_hid_win32.h"

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;

platform::OpenFailure failureOf(DWORD e) {
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DEVICE_NOT_CONNECTED) {
    return platform::OpenFailure::NotFound;
  }
  if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) return platform::OpenFailure::AccessDenied;
  return platform::OpenFailure::Other;
}

/// The interface's device path without "\\?\" before and the interface class "#{...}" after: the
/// device's instance id, with "#" for "\".
std::string interfaceName(const std::string& path) {
  std::string name = path.rfind("\\\\?\\", 0) == 0 ? path.substr(4) : path;
  const size_t cls = name.rfind("#{");
  if (cls != std::string::npos && cls > 0 && name.back() == '}') name.erase(cls);
  return name;
}

/// One interface: what a handle without access rights tells (ids and strings need none, so devices that
/// the system holds, as keyboards, are read too), then whether it opens for reading and writing. A device
/// that goes away part way keeps what was read before.
CUsbHidDevice readInterface(const CHidCalls& calls, const std::string& path, const CUsbHidAddress* wanted) {
  CUsbHidDevice d;
  d.node = path;
  d.name = interfaceName(path);
  HANDLE q = calls.createFile(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  if (q == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    d.access = failureOf(e);
    d.accessWhy = platform::systemText(static_cast<int>(e));
    d.problem = "cannot open it to read its ids: " + d.accessWhy;
    return d;
  }
  USHORT vid = 0, pid = 0;
  if (!calls.attributes(q, vid, pid)) {
    d.problem = "the driver gives no attributes: " + platform::systemText(static_cast<int>(::GetLastError()));
  } else {
    d.idsKnown = true;
    d.vid = vid;
    d.pid = pid;
    if (wanted == nullptr || (vid == wanted->vid && pid == wanted->pid)) {
      // A device without the string gives none: it stays empty, as on Linux.
      if (!calls.productString(q, d.product)) d.product.clear();
      if (!calls.serialNumber(q, d.serial)) d.serial.clear();
    }
  }
  calls.closeHandle(q);
  if (wanted != nullptr || !d.idsKnown) return d;

  HANDLE h = calls.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    d.access = failureOf(e);
    d.accessWhy = platform::systemText(static_cast<int>(e));
  } else {
    d.access = platform::OpenFailure::None;
    calls.closeHandle(h);
  }
  return d;
}

}  // namespace

bool walkHidInterfaces(const CHidCalls& calls, const CUsbHidAddress* wanted, std::vector<CUsbHidDevice>& devices,
                       std::string& why) {
  devices.clear();
  std::vector<std::string> paths;
  DWORD error = 0;
  if (!calls.listInterfaces(paths, error)) {
    why = "cannot list the HID devices: " + platform::systemText(static_cast<int>(error));
    return false;
  }
  // The same choice every time when several match.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& path : paths) devices.push_back(readInterface(calls, path, wanted));
  return true;
}

CUsbHidRoots systemUsbHidRoots() { return {}; }

bool usbHidRootsUnder(const std::string&, CUsbHidRoots& roots, std::string& why) {
  roots = {};
  why = "Windows lists its HID devices through the system, not from a folder of files";
  return false;
}

std::string usbHidListName(const CUsbHidRoots&) { return "the HID device-interface list"; }

std::string usbHidDeniedAdvice() {
  return "another program holds the device, or the system does (as for keyboards and mice)";
}

bool usbHidSelectorUsable(const CUsbHidAddress& address, std::string& why) {
  if (address.node.empty()) return true;
  why = "a device node cannot select the unit on Windows (select it by its serial number)";
  return false;
}

bool listUsbHidDevices(const CUsbHidRoots&, std::vector<CUsbHidDevice>& devices, std::string& why) {
  return walkHidInterfaces(currentHidCalls(), nullptr, devices, why);
}

std::vector<const CUsbHidDevice*> usbHidCandidates(const std::vector<CUsbHidDevice>& devices,
                                                   const CUsbHidAddress& address) {
  std::vector<const CUsbHidDevice*> out;
  std::string why;
  if (!usbHidSelectorUsable(address, why)) return out;
  for (const CUsbHidDevice& d : devices) {
    if (!d.idsKnown || d.vid != address.vid || d.pid != address.pid) continue;
    if (!address.serial.empty() && d.serial != address.serial) continue;
    out.push_back(&d);
  }
  return out;
}
