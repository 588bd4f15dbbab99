// The USB HID device list where this build has no backend that lists devices.
#include "tether/usb_hid_devices.h"

namespace {
// Shared by usbHidRootsUnder and listUsbHidDevices, so both fail with the same reason.
const char UNAVAILABLE[] = "listing USB HID devices is not available on this system";
}

CUsbHidRoots systemUsbHidRoots() { return {}; }

bool usbHidRootsUnder(const std::string&, CUsbHidRoots& roots, std::string& why) {
  roots = {};
  why = UNAVAILABLE;
  return false;
}

std::string usbHidListName(const CUsbHidRoots&) { return "the device list"; }

std::string usbHidDeniedAdvice() { return "this user may not open the device"; }

bool usbHidSelectorUsable(const CUsbHidAddress&, std::string&) { return true; }

// Empties the caller's vector before failing, so entries from an earlier call cannot be taken for
// devices present now.
bool listUsbHidDevices(const CUsbHidRoots&, std::vector<CUsbHidDevice>& devices, std::string& why) {
  devices.clear();
  why = UNAVAILABLE;
  return false;
}

// Ignores both arguments: listUsbHidDevices here yields no devices, so no address has a candidate.
std::vector<const CUsbHidDevice*> usbHidCandidates(const std::vector<CUsbHidDevice>&, const CUsbHidAddress&) {
  return {};
}
