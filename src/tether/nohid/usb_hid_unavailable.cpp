// The USB HID transport where this build has no backend for the OS.
#include <cstdio>

#include "tether/usb_hid.h"

std::unique_ptr<CTransport> openUsbHidTransport(uint16_t vid, uint16_t pid, std::string& err) {
  char id[16];
  std::snprintf(id, sizeof id, "%04X:%04X", vid, pid);
  err = std::string("USB HID device ") + id + ": the USB HID transport is not available in this build";
  return nullptr;
}

void setUsbHidPathsForTesting(const std::string&, const std::string&) {}
void setUsbHidOpenerForTesting(platform::DeviceNodeOpener) {}
