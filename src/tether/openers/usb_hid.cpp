// A hexadecimal vendor and product id: the USB HID device with those ids (the backend of each OS).
#include <cctype>
#include <cstdint>

#include "openers/opener.h"
#include "tether/usb_hid.h"

namespace {

size_t digitsStart(const std::string& s) {
  return (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
}

// A USB vendor or product id: 1 to 4 hexadecimal digits, with or without 0x.
bool isUsbId(const std::string& s) {
  size_t i = digitsStart(s);
  size_t digits = s.size() - i;
  if (digits < 1 || digits > 4) return false;
  for (; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

/// The value of a text isUsbId accepted (at most four hexadecimal digits, so it fits).
uint16_t usbId(const std::string& s) {
  uint32_t v = 0;
  for (size_t i = digitsStart(s); i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    v = v * 16u + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return static_cast<uint16_t>(v);
}

bool matchesUsbHid(const std::string& vid, const std::string& pid) { return isUsbId(vid) && isUsbId(pid); }

std::unique_ptr<CTransport> openUsbHid(const std::string& vid, const std::string& pid, COpenContext&,
                                       std::string& err) {
  return openUsbHidTransport(usbId(vid), usbId(pid), err);
}

}  // namespace

const CSchemeOpener USB_HID_OPENER{matchesUsbHid, openUsbHid};
