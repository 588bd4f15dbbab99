// The USB HID devices present, and which of them an address chooses. The USB HID transport opens what
// this chooses, and the host tool compiles the same sources to list the devices and mark that choice, so
// the two always agree (and the library's export list stays as it is).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devnode.h"

/// A USB HID address: vendor and product id, and optionally which unit of that model, named after the
/// product id by "@SERIAL" or "@/dev/hidrawN".
struct CUsbHidAddress {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string serial;  // the unit's serial number; empty: any unit
  std::string node;    // the path of the unit's device node (or of a link to it); empty: any unit

  /// "USB HID device 1FC9:0102", with "@" and the selector when there is one.
  std::string describe() const;
};

/// True for a USB vendor or product id: 1 to 4 hexadecimal digits, with or without 0x.
bool isUsbHidId(const std::string& text);
/// True when the two texts are meant as a USB HID address: both ids hexadecimal, the product id
/// optionally followed by "@" and a selector (which parseUsbHidAddress then checks).
bool looksLikeUsbHidAddress(const std::string& vid, const std::string& pid);
/// Reads the two texts as a USB HID address: a selector that starts with "/" names a device node, any
/// other a serial number. False, with why set, when they do not form one.
bool parseUsbHidAddress(const std::string& vid, const std::string& pid, CUsbHidAddress& address, std::string& why);

/// Where the device list and the device nodes are (Linux: the hidraw class folder of sysfs and /dev;
/// Windows lists its devices through the system and uses none).
struct CUsbHidRoots {
  std::string classDir;
  std::string devDir;
};
/// The system's roots.
CUsbHidRoots systemUsbHidRoots();
/// The roots in a copy of the system's tree under dir; false, with why, where the list comes from no files.
bool usbHidRootsUnder(const std::string& dir, CUsbHidRoots& roots, std::string& why);
/// The list's name in texts: "/sys/class/hidraw", "the HID device-interface list".
std::string usbHidListName(const CUsbHidRoots& roots);
/// What lets this user open a device the list shows as denied.
std::string usbHidDeniedAdvice();
/// False, with why, when this system cannot select a unit the way the address asks (a device node on
/// Windows, which has none).
bool usbHidSelectorUsable(const CUsbHidAddress& address, std::string& why);

/// One entry of the device list.
struct CUsbHidDevice {
  std::string name;     // its name in the device list ("hidraw3"; Windows: "hid#vid_1fc9&pid_0102#...")
  std::string node;     // the path its node is opened by ("/dev/hidraw3"; Windows: the interface's device path)
  std::string busPath;  // where it sits on the bus (the USB interface in sysfs); the order of choice; empty: not known
  bool idsKnown = false;  // false: its ids could not be read, and problem says why
  std::string problem;
  bool busKnown = false;  // Windows' calls do not give the bus
  uint16_t bus = 0;  // 3 USB, 5 Bluetooth
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string product;  // the name the device gives itself
  std::string serial;   // its serial number, empty when it has none
  platform::OpenFailure access = platform::OpenFailure::Other;  // None: this user may open the node
  std::string accessWhy;  // the system's text when it may not
};

/// Every device in the list, in the order of choice: by bus path, so the same units plugged into the same
/// ports are found in the same order whatever order they were plugged in; then by name (Windows: by device
/// path). False, with why set, when the list cannot be read at all.
bool listUsbHidDevices(const CUsbHidRoots& roots, std::vector<CUsbHidDevice>& devices, std::string& why);
/// The devices the address takes, in the order they are to be tried.
std::vector<const CUsbHidDevice*> usbHidCandidates(const std::vector<CUsbHidDevice>& devices,
                                                   const CUsbHidAddress& address);
