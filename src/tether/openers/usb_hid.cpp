// A hexadecimal vendor and product id, optionally with a selector after the product id: the USB HID
// device with those ids (the backend of each OS).
#include "openers/opener.h"
#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"

namespace {

bool matchesUsbHid(const std::string& vid, const std::string& pid) { return looksLikeUsbHidAddress(vid, pid); }

std::unique_ptr<CTransport> openUsbHid(const std::string& vid, const std::string& pid, COpenContext&,
                                       std::string& err) {
  CUsbHidAddress address;
  std::string why;
  if (!parseUsbHidAddress(vid, pid, address, why)) {
    err = "no device for " + quotedPair(vid, pid) + ": " + why;
    return nullptr;
  }
  return openUsbHidTransport(address, err);
}

}  // namespace

const CSchemeOpener USB_HID_OPENER{matchesUsbHid, openUsbHid};
