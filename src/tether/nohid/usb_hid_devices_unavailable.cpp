// The USB HID device list where this build has no backend that lists devices.
#include "tether/usb_hid_devices.h"

CUsbHidRoots systemUsbHidRoots() { return {}; }

bool listUsbHidDevices(const CUsbHidRoots&, std::vector<CUsbHidDevice>& devices, std::string& why) {
  devices.clear();
  why = "listing USB HID devices is not available on this system";
  return false;
}

std::vector<const CUsbHidDevice*> usbHidCandidates(const std::vector<CUsbHidDevice>&, const CUsbHidAddress&) {
  return {};
}
