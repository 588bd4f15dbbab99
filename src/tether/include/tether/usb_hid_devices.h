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

/// Where the device list and the device nodes are (Linux: the hidraw class folder of sysfs and /dev).
struct CUsbHidRoots {
  std::string classDir;
  std::string devDir;
};
/// The system's roots.
CUsbHidRoots systemUsbHidRoots();

/// One entry of the device list.
struct CUsbHidDevice {
  std::string name;     // its name in the device list ("hidraw3")
  std::string node;     // the path its node is opened by ("/dev/hidraw3")
  std::string busPath;  // where it sits on the bus (the USB interface in sysfs); the order of choice
  bool idsKnown = false;  // false: its ids could not be read, and problem says why
  std::string problem;
  uint16_t bus = 0;  // 3 USB, 5 Bluetooth
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string product;  // the name the device gives itself
  std::string serial;   // its serial number, empty when it has none
  platform::OpenFailure access = platform::OpenFailure::Other;  // None: this user may open the node
  std::string accessWhy;  // the system's text when it may not
};

/// Every device in the list, in the order of choice: by bus path, so the same units plugged into the same
/// ports are found in the same order whatever order they were plugged in; then by name. False, with why
/// set, when the list cannot be read at all.
bool listUsbHidDevices(const CUsbHidRoots& roots, std::vector<CUsbHidDevice>& devices, std::string& why);
/// The devices the address takes, in the order they are to be tried.
std::vector<const CUsbHidDevice*> usbHidCandidates(const std::vector<CUsbHidDevice>& devices,
                                                   const CUsbHidAddress& address);
