// The USB HID transport where this build has no backend for the OS.
#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"

std::unique_ptr<CTransport> openUsbHidTransport(const CUsbHidAddress& address, std::string& err) {
  err = address.describe() + ": the USB HID transport is not available in this build";
  return nullptr;
}

void setUsbHidPathsForTesting(const std::string&, const std::string&) {}
void setUsbHidOpenerForTesting(platform::DeviceNodeOpener) {}
